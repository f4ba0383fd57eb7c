#pragma once
// The metafile import of TTalvexIO: a WMF or EMF played by the platform's
// metafile player (platform/metafile/) into the controller's target bitmap.
#include <cstddef>
#include <cstdint>
#include <string>

class TTalvexIO;

// Renders the metafile of a file into the target. Width and Height: both >= 0
// give the size; one negative keeps the aspect from the other; both negative
// give the picture's own size (96 dpi). Either 0 only finishes. Sides above
// 16000 shrink to 16000 on the longer side. WithAlpha makes what the drawing
// does not paint transparent. A file that cannot be opened raises EStreamError
// after FinishWork; one that is no metafile, or of size 0, sets AbortFlag.
void ImportMetafile(TTalvexIO& io, const std::string& fileName, int32_t width, bool withAlpha, int32_t height);

// The same on bytes in memory (the fuzz target's entry): FileName stays empty.
void ImportMetafileMemory(TTalvexIO& io, const uint8_t* data, size_t size, int32_t width, bool withAlpha,
                          int32_t height);

// The render size of ImportMetafile for a picture of ownWidth x ownHeight and
// the asked width and height: {0, 0} when nothing is to be rendered.
struct TMetafileSize {
  int32_t Width = 0, Height = 0;
};
TMetafileSize MetafileRenderSize(int64_t ownWidth, int64_t ownHeight, int32_t width, int32_t height);
