/*
 * Turns a widget into a drop target for files, and optionally web addresses, by installing this
 * object as the widget's event filter and answering its drag events. SetControl and SetEnabled
 * decide through Register and Revoke whether the filter is installed, and registered_ records this
 * so that neither step runs twice. On drag enter the dragged names are collected into
 * droppedFiles_. The move and drop steps ask the user callbacks for an effect, and OnDrop reads
 * the same list through DroppedFiles.
 */
#include "app/qt/brixdropfiles.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

TBrixDropFiles::TBrixDropFiles(QObject* owner) : QObject(owner) {}

TBrixDropFiles::~TBrixDropFiles() { Revoke(); }

void TBrixDropFiles::SetControl(QWidget* control) {
  // The old control loses the filter and its drop acceptance before control_ points elsewhere.
  if (enabled_ && control_) Revoke();
  control_ = control;
  // SetEnabled registers the new control when enabled_ is set, and returns at once for a null
  // control.
  if (!registered_) SetEnabled(enabled_);
}

void TBrixDropFiles::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (!control_) return;
  if (enabled_)
    Register();
  else
    Revoke();
}

void TBrixDropFiles::Register() {
  if (registered_ || !control_) return;
  control_->setAcceptDrops(true);
  control_->installEventFilter(this);
  registered_ = true;
}

void TBrixDropFiles::Revoke() {
  if (registered_ && control_) {
    control_->removeEventFilter(this);
    control_->setAcceptDrops(false);
  }
  // Cleared even when control_ has already gone null, so that a later Register on a new control is
  // not skipped.
  registered_ = false;
}

static QStringList LocalFiles(const QMimeData* data, bool addresses) {
  QStringList names;
  if (!data || !data->hasUrls()) return names;
  // With addresses off, only local file URLs give names; URLs of any other scheme are skipped in
  // every case.
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile())
      names << url.toLocalFile();
    else if (addresses && (url.scheme() == "http" || url.scheme() == "https"))
      names << url.toString(QUrl::FullyEncoded);
  }
  return names;
}

// The file manager must never be told to move: a move would delete the user's files.
static Qt::DropAction ActionOf(TBrixDropEffect effect) {
  switch (effect) {
    case deNone: return Qt::IgnoreAction;
    case deLink: return Qt::LinkAction;
    default: return Qt::CopyAction;
  }
}

bool TBrixDropFiles::eventFilter(QObject* watched, QEvent* event) {
  if (watched != control_.data()) return QObject::eventFilter(watched, event);
  try {
    // Event types that HandleDragEvent does not take return false and fall through to the base
    // filter.
    return HandleDragEvent(event) || QObject::eventFilter(watched, event);
  } catch (...) {
    // A failing handler refuses the drag, as the platform's "unexpected" answer does.
    event->ignore();
    return true;
  }
}

bool TBrixDropFiles::HandleDragEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* e = static_cast<QDragEnterEvent*>(event);
      droppedFiles_ = LocalFiles(e->mimeData(), AcceptAddresses);
      TBrixDropEffect effect = deNone;
      if (OnDragEnter) OnDragEnter(this, e->modifiers(), e->position().toPoint(), effect);
      // Accepted even when the answer is "none", so that the moves still reach us.
      e->setDropAction(ActionOf(effect == deNone ? deCopy : effect));
      // With no usable names the enter is ignored, so the drag is refused here.
      if (droppedFiles_.isEmpty()) e->ignore(); else e->accept();
      return true;
    }
    case QEvent::DragMove: {
      auto* e = static_cast<QDragMoveEvent*>(event);
      TBrixDropEffect effect = deCopy;
      if (OnDragOver) OnDragOver(this, e->modifiers(), e->position().toPoint(), effect);
      if (effect == deNone || droppedFiles_.isEmpty()) {
        e->ignore();
      } else {
        e->setDropAction(ActionOf(effect));
        e->accept();
      }
      return true;
    }
    case QEvent::DragLeave:
      if (OnDragLeave) OnDragLeave(this);
      return true;
    case QEvent::Drop: {
      auto* e = static_cast<QDropEvent*>(event);
      // The data is read again when the list is empty at drop time.
      if (droppedFiles_.isEmpty()) droppedFiles_ = LocalFiles(e->mimeData(), AcceptAddresses);
      TBrixDropEffect effect = deNone;
      if (OnDrop) OnDrop(this, e->modifiers(), e->position().toPoint(), effect);
      // The drop is always reported as a copy, whatever effect OnDrop leaves, for the reason given
      // above ActionOf.
      e->setDropAction(Qt::CopyAction);
      e->accept();
      return true;
    }
    default:
      return false;
  }
}
