// The converter window, offscreen: layout, drops, the create command, the open dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QProgressBar>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/model/converter.h"
#include "app/qt/brixbrowseforfolder.h"
#include "app/qt/brixdropfiles.h"
#include "app/qt/form1.h"
#include "app/qt/opentalvexdialog.h"
#include "app/qt/qtconverterhost.h"
#include "app/qt/viewwidget.h"
#include "image/bitmap.h"
#include "io/controller.h"
#include "io/params.h"
#include "platform/syscolors.h"
#include "tests/support/corpus.h"
#include "tests/support/loopback.h"
#include "view/view.h"

namespace fs = std::filesystem;

namespace {

// One application for the whole run, gone before the exit handlers tear Qt's statics down.
class TQtEnvironment : public ::testing::Environment {
public:
  // Runs once after every test and before static destructors, so the QApplication is destroyed
  // while the Qt statics it relies on still exist.
  void TearDown() override { app.reset(); }
  std::unique_ptr<QApplication> app;
};
// gtest takes ownership of the environment, and AddGlobalTestEnvironment returns the same pointer.
// Keeping that pointer lets App() store the application inside it and create it lazily.
TQtEnvironment* const qtEnvironment =
    static_cast<TQtEnvironment*>(::testing::AddGlobalTestEnvironment(new TQtEnvironment));

// Creates the QApplication on the first call and returns the same one on every later call. argc
// and argv are static because QApplication keeps referring to them for as long as it lives.
QApplication& App() {
  static int argc = 1;
  static char name[] = "form1_test";
  static char* argv[] = {name, nullptr};
  if (!qtEnvironment->app) qtEnvironment->app = std::make_unique<QApplication>(argc, argv);
  return *qtEnvironment->app;
}

// A 24-bit BMP of width x height with a gradient, written by ImageMagick.
std::string MakeBmp(const std::string& dir, const std::string& name, int width, int height) {
  const std::string path = dir + "/" + name;
  // The path is wrapped in single quotes for the shell, and ImageMagick's warnings are discarded.
  // BMP3 with TrueColor gives a 24-bit Windows bitmap.
  const std::string cmd = "convert -size " + std::to_string(width) + "x" + std::to_string(height) +
                          " gradient:red-blue -type TrueColor BMP3:'" + path + "' 2>/dev/null";
  // EXPECT rather than ASSERT: a failed convert is recorded, but the path is still returned, so
  // the test fails later on its own checks.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return path;
}

// Drags the addresses over a widget and drops them, as a file manager or a web browser would.
Qt::DropAction DropUrls(QWidget* target, const QList<QUrl>& urls) {
  // The mime data lives on the stack for the whole sequence, because each event only borrows a
  // pointer to it.
  QMimeData data;
  data.setUrls(urls);
  const QPointF pos(10, 10);
  // The same position, actions and data go through enter, then move, then drop. This is the order
  // in which a real drag reaches a widget.
  QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDragMoveEvent move(pos.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(pos, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  // Returns the action left on the drop event after the handler ran; the tests compare it with
  // Qt::CopyAction.
  return drop.dropAction();
}

// Turns each local path into a file URL, so the widget receives the same mime data a file-manager
// drag would carry.
Qt::DropAction DropFiles(QWidget* target, const QStringList& files) {
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  return DropUrls(target, urls);
}

class Form1Test : public ::testing::Test {
protected:
  void SetUp() override {
    // The application must exist before any widget is built.
    App();
    // The scratch folder is named after the running test, so tests never share files.
    dir = ScratchDir(std::string("form1-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    form = std::make_unique<TForm1>();
    // Messages go into the list instead of a modal box, so tests can count them without blocking.
    form->Host().MessageHook = [this](const QString& text) { messages << text; };
    // Showing the form and processing events lets geometry and the focus chain settle before the
    // checks read them.
    form->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The form is destroyed before its folder is removed, since it may still refer to files there.
    form.reset();
    fs::remove_all(dir);
  }
  std::string dir;
  std::unique_ptr<TForm1> form;
  QStringList messages;
};

}  // namespace

// Equal size, minimum and maximum mean the window cannot be resized.
TEST_F(Form1Test, WindowGeometryAndCaptions) {
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("Quelmar (конвертер изображений)"));
  EXPECT_EQ(form->size(), QSize(321, 447));
  EXPECT_EQ(form->minimumSize(), QSize(321, 447));
  EXPECT_EQ(form->maximumSize(), QSize(321, 447));
  EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);

  // rect is relative to the widget's parent. A null text skips the caption check, while ""
  // requires an empty caption.
  struct Item { QWidget* w; QRect rect; const char* text; };
  const Item items[] = {
      {form->SpeedButton1, {8, 8, 90, 22}, "Открыть"},
      {form->SpeedButton5, {139, 8, 90, 22}, "Очистить"},
      {form->TalvexView1, {8, 36, 222, 222}, nullptr},
      {form->GroupBox1, {240, 31, 73, 140}, "Размер:"},
      {form->Rb1, {8, 16, 57, 17}, "64x64"},
      {form->Rb2, {8, 40, 57, 17}, "32x32"},
      {form->Rb3, {8, 64, 57, 17}, "16x16"},
      {form->Rb7, {8, 88, 57, 17}, "Задать"},
      {form->edX, {5, 111, 25, 21}, ""},
      {form->edY, {44, 111, 25, 21}, ""},
      {form->GroupBox2, {240, 181, 73, 77}, "Цвета:"},
      {form->Rb4, {8, 16, 49, 17}, "32 бит"},
      {form->Rb5, {8, 36, 49, 17}, "8 бит"},
      {form->Rb6, {8, 55, 49, 17}, "4 бит"},
      {form->GroupBox3, {8, 293, 305, 57}, "Бит на семпл:"},
      {form->SpinEdit1, {8, 24, 33, 22}, nullptr},
      {form->Edit1, {56, 24, 241, 21}, "для цветного отображения (256 цветов)"},
      {form->Edit2, {8, 373, 273, 21}, nullptr},
      {form->Button1, {287, 373, 25, 21}, "..."},
      {form->edFileName, {8, 416, 129, 21}, "Иконко Йа"},
      {form->SpeedButton2, {176, 416, 137, 22}, "Создать ICO"},
  };
  for (const Item& it : items) {
    SCOPED_TRACE(it.w->objectName().toStdString());
    EXPECT_EQ(it.w->geometry(), it.rect);
    if (!it.text) continue;
    QString text;
    // The caption comes from the first matching widget kind; a widget of any other kind gives an
    // empty string, which fails unless "" was expected.
    if (auto* b = qobject_cast<QAbstractButton*>(it.w)) text = b->text();
    else if (auto* g = qobject_cast<QGroupBox*>(it.w)) text = g->title();
    else if (auto* e = qobject_cast<QLineEdit*>(it.w)) text = e->text();
    EXPECT_EQ(text, QString::fromUtf8(it.text));
  }
  const std::pair<QLabel*, QPoint> labels[] = {{form->Label1, {11, 266}}, {form->Label2, {34, 113}},
                                              {form->Label3, {8, 357}},  {form->Label4, {8, 400}},
                                              {form->Label5, {141, 419}}};
  // These labels are checked by position only; some of them by text below.
  for (const auto& [label, pos] : labels) EXPECT_EQ(label->pos(), pos);
  EXPECT_EQ(form->Label3->text(), QString::fromUtf8("Путь вывода:"));
  EXPECT_EQ(form->Label4->text(), QString::fromUtf8("Выходное имя файла:"));
  EXPECT_EQ(form->Label5->text(), "(.ico)");
  EXPECT_TRUE(form->Label1->text().isEmpty());

  // Defaults: 32x32 and 32-bit are selected, and the custom size edits stay disabled until Rb7 is
  // chosen.
  EXPECT_TRUE(form->Rb2->isChecked());
  EXPECT_TRUE(form->Rb4->isChecked());
  EXPECT_FALSE(form->edX->isEnabled());
  EXPECT_FALSE(form->edY->isEnabled());
  EXPECT_EQ(form->SpinEdit1->value(), 8);
  EXPECT_EQ(form->SpinEdit1->minimum(), 1);
  EXPECT_EQ(form->SpinEdit1->maximum(), 8);
  EXPECT_TRUE(form->Edit1->isReadOnly());
  EXPECT_TRUE(form->Edit2->isReadOnly());
  EXPECT_FALSE(form->Edit2->text().isEmpty());
  for (QWidget* w : {(QWidget*)form->SpeedButton1, (QWidget*)form->SpeedButton2, (QWidget*)form->Button1,
                     (QWidget*)form->Rb1, (QWidget*)form->Rb7, (QWidget*)form->Rb6})
    EXPECT_EQ(w->cursor().shape(), Qt::PointingHandCursor) << w->objectName().toStdString();
  for (QToolButton* b : {form->SpeedButton1, form->SpeedButton5, form->SpeedButton2}) {
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(b->font().bold());
    // The bold caption must fit inside the button with 4 px to spare in total, e.g. 2 px on each
    // side.
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), b->width() - 4);
  }
  // Tab order: view, size group, colour group, bits group, folder, browse, name.
  const QList<QWidget*> expected = {form->TalvexView1, form->Rb1, form->Rb2, form->Rb3, form->Rb7,
                                    form->edX, form->edY, form->Rb4, form->Rb5, form->Rb6,
                                    form->SpinEdit1, form->Edit1, form->Edit2, form->Button1,
                                    form->edFileName};
  // Walks the whole focus chain once, starting and ending at the view. Only tab-focusable widgets
  // from the expected list are kept, so labels and group boxes are skipped and only the order is
  // compared.
  QList<QWidget*> chain;
  QWidget* w = form->TalvexView1;
  do {
    if ((w->focusPolicy() & Qt::TabFocus) && expected.contains(w)) chain << w;
    w = w->nextInFocusChain();
  } while (w != form->TalvexView1);
  EXPECT_EQ(chain, expected);
  // The preview view's own settings, not a widget property.
  EXPECT_EQ(form->View().ZoomFilter(), rfBell);
  EXPECT_TRUE(form->View().AutoShrink());
  EXPECT_EQ(form->View().Background(), clWindow);
}

TEST_F(Form1Test, SizeButtonsAndSpin) {
  // Only the custom size button enables the width and height edits; any other size button disables
  // them again.
  form->Rb7->click();
  EXPECT_TRUE(form->edX->isEnabled());
  EXPECT_TRUE(form->edY->isEnabled());
  form->Rb3->click();
  EXPECT_FALSE(form->edX->isEnabled());
  // The description beside the spin box follows its value, e.g. 1 gives the black and white text
  // and 5 the colormapped range.
  form->SpinEdit1->setValue(1);
  EXPECT_EQ(form->Edit1->text(), "black & white");
  form->SpinEdit1->setValue(5);
  EXPECT_EQ(form->Edit1->text(), "for colormapped bitmap (from 4 to 128 colors)");
}

TEST_F(Form1Test, DropOnThePreviewLoadsTheFirstFile) {
  REQUIRE_TOOL("convert");
  const std::string a = MakeBmp(dir, "first.bmp", 40, 30);
  const std::string b = MakeBmp(dir, "second.bmp", 20, 20);
  // Of two dropped files, only the first is loaded.
  const Qt::DropAction action =
      DropFiles(form->TalvexView1, {QString::fromStdString(a), QString::fromStdString(b)});
  EXPECT_EQ(action, Qt::CopyAction);
  // The label reads "name   WxH" with three spaces. The output name is the file name without its
  // extension, and the size edits take the picture's size.
  EXPECT_EQ(form->Label1->text(), "first.bmp   40x30");
  EXPECT_EQ(form->edFileName->text(), "first");
  EXPECT_EQ(form->edX->text(), "40");
  EXPECT_EQ(form->edY->text(), "30");
  EXPECT_EQ(LastLoadedFile, a);
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(Form1Test, DropOfAnUnlistedExtensionIsIgnored) {
  // The extension is written in upper case, and such a file is not loaded: the label stays empty
  // and nothing is recorded as loaded.
  const std::string upper = dir + "/photo.JPG";
  std::ofstream(upper) << "x";
  DropFiles(form->TalvexView1, {QString::fromStdString(upper)});
  EXPECT_TRUE(form->Label1->text().isEmpty());
  EXPECT_TRUE(LastLoadedFile.empty());
}

TEST_F(Form1Test, LoadErrorIsShownInAMessage) {
  // A missing file is still attempted, so its path is recorded, and the failure produces exactly
  // one message.
  DropFiles(form->TalvexView1, {QString::fromStdString(dir + "/missing.png")});
  EXPECT_EQ(messages.size(), 1);
  EXPECT_EQ(LastLoadedFile, dir + "/missing.png");
}

TEST_F(Form1Test, DropOfAnImageAddressFromABrowserLoadsIt) {
  // The loopback server serves pictures made by a helper script; without that script the test is
  // skipped rather than failed.
  if (!MakeLoopbackPictures(dir)) GTEST_SKIP() << "python3 with Pillow is needed (make deps installs it)";
  TLoopbackServer server;
  ASSERT_TRUE(server.Start(dir));
  DropUrls(form->TalvexView1, {QUrl(QString::fromStdString(server.Url("/file/a.png")))});
  EXPECT_EQ(form->Label1->text(), "a.png   40x30");
  EXPECT_EQ(form->edX->text(), "40");
  // The pixels shown must match the first loopback picture, not just its size.
  EXPECT_TRUE(IsLoopbackPicture(*form->View().Bitmap(), 0));
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
  // Not onto the folder edit: an address is no folder.
  const QString folder = form->Edit2->text();
  // A URL dropped on the folder edit leaves the folder unchanged.
  DropUrls(form->Edit2, {QUrl(QString::fromStdString(server.Url("/file")))});
  EXPECT_EQ(form->Edit2->text(), folder);
}

TEST_F(Form1Test, DropOfAVideoShowsItsFirstFrame) {
  REQUIRE_TOOL("ffmpeg");
  const std::string avi = dir + "/clip.avi";
  // Three 48x36 frames encoded as MJPEG; only the size and the name are checked, not the pixels.
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=48x36:rate=25 -frames:v 3 -c:v mjpeg '" + avi + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  DropFiles(form->TalvexView1, {QString::fromStdString(avi)});
  EXPECT_EQ(form->Label1->text(), "clip.avi   48x36");
  EXPECT_EQ(form->edFileName->text(), "clip");
  EXPECT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
}

TEST_F(Form1Test, DropOnTheFolderEdit) {
  const std::string sub = dir + "/out";
  fs::create_directories(sub);
  const QString before = form->Edit2->text();
  // A path that is not an existing folder is refused.
  DropFiles(form->Edit2, {QString::fromStdString(dir + "/file.txt")});
  EXPECT_EQ(form->Edit2->text(), before);
  // With two folders dropped, the first one wins.
  DropFiles(form->Edit2, {QString::fromStdString(sub), QString::fromStdString(dir)});
  EXPECT_EQ(form->Edit2->text(), QString::fromStdString(sub));
}

TEST_F(Form1Test, CreateIcoWritesTheIconAndSaysSo) {
  REQUIRE_TOOL("convert");
  const std::string pic = MakeBmp(dir, "cat.bmp", 40, 30);
  const std::string out = dir + "/out";
  fs::create_directories(out);
  // The output folder is set before the picture is loaded, so the create command writes there.
  DropFiles(form->Edit2, {QString::fromStdString(out)});
  DropFiles(form->TalvexView1, {QString::fromStdString(pic)});
  form->SpeedButton2->click();
  ASSERT_EQ(messages.size(), 1);
  // The success message ends with the folder plus a trailing slash.
  EXPECT_EQ(messages[0], QString::fromUtf8("Файл сконвертирован в :") + QString::fromStdString(out + "/"));
  ASSERT_TRUE(fs::exists(out + "/cat.ico"));
  std::ifstream in(out + "/cat.ico", std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), 8);
  // An ICO file starts with a 6-byte header: reserved, then type (1 means icon), then image count.
  // The first directory entry follows at byte 6, starting with width and height. With the default
  // 32x32 choice, both are 32.
  EXPECT_EQ(head[2], 1);   // an icon
  EXPECT_EQ(head[4], 1);   // one image
  EXPECT_EQ(head[6], 32);  // 32 x 32
  EXPECT_EQ(head[7], 32);
}

// An animated GIF dropped on the preview shows its first frame on the logical
// screen and becomes an icon.
TEST_F(Form1Test, AnimatedGifBecomesAnIcon) {
  REQUIRE_TOOL("convert");
  const std::string gif = dir + "/anim.gif";
  // Two 48x24 frames, red then blue, looping; the label must report the logical screen size.
  ASSERT_EQ(std::system(("convert -size 48x24 xc:red xc:blue -loop 0 '" + gif + "' 2>/dev/null").c_str()), 0);
  const std::string out = dir + "/out";
  fs::create_directories(out);
  DropFiles(form->Edit2, {QString::fromStdString(out)});
  DropFiles(form->TalvexView1, {QString::fromStdString(gif)});
  EXPECT_EQ(form->Label1->text(), "anim.gif   48x24");
  form->SpeedButton2->click();
  // Exactly one message is expected: the success note, with no error beside it.
  ASSERT_EQ(messages.size(), 1) << messages.join("\n").toStdString();
  ASSERT_TRUE(fs::exists(out + "/anim.ico"));
}

TEST_F(Form1Test, OpenButtonLoadsTheChosenFile) {
  REQUIRE_TOOL("convert");
  const std::string pic = MakeBmp(dir, "dog.bmp", 16, 8);
  // The hook stands in for the file dialog, returning true and the chosen path.
  form->Host().OpenDialogHook = [&](QString& name) {
    name = QString::fromStdString(pic);
    return true;
  };
  form->SpeedButton1->click();
  EXPECT_EQ(form->Label1->text(), "dog.bmp   16x8");
  // The clear button empties the label and the output name, and resets the width edit to "1".
  form->SpeedButton5->click();
  EXPECT_TRUE(form->Label1->text().isEmpty());
  EXPECT_TRUE(form->edFileName->text().isEmpty());
  EXPECT_EQ(form->edX->text(), "1");
}

TEST(OpenTalvexDialog, NameFiltersDropTheEmptyPattern) {
  // The converter's open filter string becomes 16 dialog filters, once the empty pattern is
  // dropped.
  const QStringList filters = TOpenTalvexDialog::NameFilters(QString::fromStdString(ConverterOpenFilter()));
  ASSERT_EQ(filters.size(), 16);
  // The first filter gathers every extension, from the TIFF ones at the start to the AVI one at
  // the end.
  EXPECT_TRUE(filters[0].startsWith(QString::fromUtf8("Вся графика (*.tif *.tiff")));
  EXPECT_TRUE(filters[0].endsWith("*.j2c *.avi)")) << filters[0].toStdString();
  EXPECT_EQ(filters[3], "JPEG Bitmap (JPG;JPEG;JPE) (*.jpg *.jpeg *.jpe)");
}

TEST(OpenTalvexDialog, LabelFormulas) {
  const TOpenDialogTexts en = TOpenDialogTexts::English();
  TIOParamsVals p(nullptr);
  p.FileType = ioBMP;
  p.Width = 100;
  p.Height = 100;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 3;
  p.SetDpiX(96);
  p.SetDpiY(72);
  // Arguments are the parameters, frame count, file size in bytes and the texts. 30000 bytes /
  // 1024 = 29.3, shown as 29 Kb. The memory figure 100*100*3 = 30000 also shows 29 Kb.
  TOpenDialogLabels l = TOpenTalvexDialog::LabelsFor(p, 1, 30000, en);
  EXPECT_EQ(l.PicLabel1, "100 x 100 pixel");
  // Colours are 2^(bits per sample * samples per pixel): 8*3 = 24 bits gives 16777216.
  EXPECT_EQ(l.PicLabel2, "16777216 Colors (24 bit)");
  EXPECT_EQ(l.PicLabel3, "96 x 72 dpi");
  EXPECT_EQ(l.InfoLabel2, "File: 29 Kb   Mem: 29 Kb");

  p.Width = 10;
  p.Height = 3;
  p.BitsPerSample = 1;
  p.SamplesPerPixel = 1;
  l = TOpenTalvexDialog::LabelsFor(p, 4, 900, en);
  // A frame count above one adds " , N frames".
  EXPECT_EQ(l.PicLabel1, "10 x 3 pixel , 4 frames");
  EXPECT_EQ(l.PicLabel2, "2 Colors (1 bit)");
  // Sizes below 1024 are shown in bytes.
  EXPECT_EQ(l.InfoLabel2, "File: 900 bytes   Mem: 48 bytes");

  p.BitsPerSample = 16;
  p.SamplesPerPixel = 3;
  // 16*3 = 48 bits is written as a power instead of a number.
  EXPECT_EQ(TOpenTalvexDialog::LabelsFor(p, 1, 0, en).PicLabel2, "2^48 Colors (48 bit)");
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 4;
  // Four 8-bit samples still report 16777216 colours, but the bit count becomes 32.
  EXPECT_EQ(TOpenTalvexDialog::LabelsFor(p, 1, 0, en).PicLabel2, "16777216 Colors (32 bit)");

  p.FileType = ioJPEG;
  p.Width = 375;
  p.Height = 250;
  p.JPEGOriginalWidth = 3000;
  p.JPEGOriginalHeight = 2000;
  // For JPEG the stored original size is reported, not the scaled width and height being loaded.
  EXPECT_EQ(TOpenTalvexDialog::LabelsFor(p, 1, 0, en).PicLabel1, "3000 x 2000 pixel");
}

TEST(OpenTalvexDialog, SelectingA100x100File) {
  REQUIRE_TOOL("convert");
  App();
  const std::string dir = ScratchDir("opendialog");
  const std::string pic = MakeBmp(dir, "hundred.bmp", 100, 100);
  // These bounds keep the file size close to the 30000 bytes used in LabelsFor, so the file
  // figure, like the memory figure, reads 29 Kb.
  ASSERT_GE(fs::file_size(pic), 30000u);
  ASSERT_LT(fs::file_size(pic), 31 * 1024u);
  TOpenTalvexDialog dialog;
  // SelectionChange is called directly, as the dialog would on a new selection.
  dialog.SelectionChange(QString::fromStdString(pic));
  const QString info = dialog.InfoLabel2->text();
  EXPECT_EQ(info.count("29 Kb"), 2) << info.toStdString();
  EXPECT_EQ(dialog.PicLabel1->text(), "100 x 100 pixel");
  EXPECT_TRUE(dialog.PicLabel2->text().startsWith("16777216 ")) << dialog.PicLabel2->text().toStdString();
  EXPECT_TRUE(dialog.PreviewButton->isEnabled());
  EXPECT_EQ(dialog.PreviewView().ImageWidth(), 100);

  // Without the preview only the parameters are read; the labels stay.
  dialog.PreviewCheck->setChecked(false);
  // Turning the preview off clears the labels and disables the preview button at once.
  EXPECT_TRUE(dialog.PicLabel1->text().isEmpty());
  EXPECT_FALSE(dialog.PreviewButton->isEnabled());
  dialog.SelectionChange(QString::fromStdString(pic));
  EXPECT_EQ(dialog.PicLabel1->text(), "100 x 100 pixel");

  // A missing file clears both the picture labels and the info label.
  dialog.SelectionChange(QString::fromStdString(dir + "/nothing-here.bmp"));
  EXPECT_TRUE(dialog.PicLabel1->text().isEmpty());
  EXPECT_TRUE(dialog.InfoLabel2->text().isEmpty());
  fs::remove_all(dir);
}

TEST(OpenTalvexDialog, FullPreviewClosesOnEscape) {
  REQUIRE_TOOL("convert");
  App();
  const std::string dir = ScratchDir("fullpreview");
  const std::string pic = MakeBmp(dir, "wide.bmp", 60, 40);
  TOpenTalvexDialog dialog;
  dialog.SelectionChange(QString::fromStdString(pic));
  bool seen = false;
  QSize size;
  // ShowFullPreview runs its own event loop. This zero-delay timer fires inside it, records the
  // form and closes it with Escape; if no form exists yet, seen stays false.
  QTimer::singleShot(0, [&] {
    QDialog* form = dialog.PreviewForm();
    if (!form) return;
    seen = true;
    size = form->size();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(form, &esc);
  });
  dialog.ShowFullPreview();
  EXPECT_TRUE(seen);
  EXPECT_EQ(size, QSize(100, 100));
  // Escape closes the preview, and the dialog forgets it afterwards.
  EXPECT_EQ(dialog.PreviewForm(), nullptr);
  fs::remove_all(dir);
}

TEST(OpenTalvexDialog, AVideoIsShownFrameByFrame) {
  REQUIRE_TOOL("ffmpeg");
  App();
  const std::string dir = ScratchDir("dialog-video");
  const std::string avi = dir + "/clip.avi";
  const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 4 -c:v rawvideo -pix_fmt bgr24 '" + avi + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  TTalvexIO frames[4];
  // Each reference frame is loaded on its own by setting the frame index before loading.
  for (int i = 0; i < 4; ++i) {
    frames[i].Params().AVIFrameIndex = i;
    frames[i].LoadFile(avi);
  }
  // Compares width*3 bytes per row, which assumes 24-bit scanlines on both sides.
  auto shows = [](TTalvexView& view, TLXBitmap& want) {
    TLXBitmap* b = view.Bitmap();
    if (!b || b->Width() != want.Width() || b->Height() != want.Height()) return false;
    for (int y = 0; y < b->Height(); ++y)
      if (std::memcmp(b->Scanline(y), want.Scanline(y), size_t(b->Width()) * 3) != 0) return false;
    return true;
  };

  TOpenTalvexDialog dialog;
  // With ShowAllFrames off, only the first frame is read, but the label still counts all four.
  dialog.SelectionChange(QString::fromStdString(avi));  // ShowAllFrames off: the first frame only
  EXPECT_FALSE(dialog.PlayButton->isEnabled());
  EXPECT_TRUE(dialog.PicLabel1->text().endsWith(" , 4 frames")) << dialog.PicLabel1->text().toStdString();

  dialog.ShowAllFrames = true;
  dialog.SelectionChange(QString::fromStdString(avi));
  EXPECT_TRUE(dialog.PlayButton->isEnabled());
  // While frames can be played, the zoom choice is disabled.
  EXPECT_FALSE(dialog.ZoomCombo->isEnabled());
  EXPECT_FALSE(dialog.Playing());
  EXPECT_TRUE(shows(dialog.PreviewView(), *frames[0].Bitmap()));
  dialog.PlayButton->setChecked(true);
  ASSERT_TRUE(dialog.Playing());
  // Each step advances one frame, and after the last frame (3) it wraps to 0.
  for (int step : {1, 2, 3, 0, 1}) {
    dialog.PlayNextFrame();
    EXPECT_EQ(dialog.PlayingFrame(), step);
    EXPECT_TRUE(shows(dialog.PreviewView(), *frames[step].Bitmap())) << step;
  }
  // The timer plays it too, at the video's delay (100 ms).
  QElapsedTimer clock;
  clock.start();
  const int before = dialog.PlayingFrame();
  while (dialog.PlayingFrame() == before && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_NE(dialog.PlayingFrame(), before);
  dialog.PlayButton->setChecked(false);
  EXPECT_FALSE(dialog.Playing());

  // AlwaysAnimate plays at once; another selection stops it.
  dialog.AlwaysAnimate = true;
  dialog.SelectionChange(QString::fromStdString(avi));
  EXPECT_TRUE(dialog.Playing());
  // Selecting a missing file stops playback.
  dialog.SelectionChange(QString::fromStdString(dir + "/none.bmp"));
  EXPECT_FALSE(dialog.Playing());
  fs::remove_all(dir);
}

TEST(QtConverterHost, MessageBoxHasOneOkButtonAndTheTitle) {
  App();
  TForm1 form;
  QString title, text;
  int buttons = -1;
  // The box is modal, so this timer fires inside its event loop. It reads the box and accepts it;
  // if no box is found, buttons stays -1.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    title = box->windowTitle();
    text = box->text();
    buttons = int(box->buttons().size());
    box->accept();
  });
  form.Host().ShowMessage("Output directory not found!");
  EXPECT_EQ(title, "Quelmar");
  EXPECT_EQ(text, "Output directory not found!");
  EXPECT_EQ(buttons, 1);
}

TEST(BrixBrowseForFolder, StartsAtPathAndReturnsTheChoice) {
  App();
  const std::string dir = ScratchDir("browse");
  fs::create_directories(dir + "/inner");
  TBrixBrowseForFolder browse;
  browse.Path = QString::fromStdString(dir);
  QString start;
  QTimer::singleShot(0, [&] {
    // Dialog() exposes the folder dialog only while Execute runs. The first timer checks the start
    // folder and accepts a subfolder.
    QFileDialog* d = browse.Dialog();
    if (!d) return;
    start = d->directory().absolutePath();
    d->selectFile(QString::fromStdString(dir + "/inner"));
    static_cast<QDialog*>(d)->done(QDialog::Accepted);
  });
  // Execute returns true on acceptance and writes the choice back into Path.
  EXPECT_TRUE(browse.Execute());
  EXPECT_EQ(start, QString::fromStdString(dir));
  EXPECT_EQ(browse.Path, QString::fromStdString(dir + "/inner"));
  QTimer::singleShot(0, [&] {
    // A rejected dialog makes Execute return false.
    if (QFileDialog* d = browse.Dialog()) d->reject();
  });
  EXPECT_FALSE(browse.Execute());
  fs::remove_all(dir);
}
