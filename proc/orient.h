#pragma once
// Turning a picture upright by its TIFF/EXIF orientation (tag 274).
class TLXBitmap;

// Orientation 2..8: the flips and quarter turns that make the stored picture
// upright (its alpha channel with it); 1 and other values leave it as it is.
void TurnUpright(TLXBitmap* bitmap, int orientation);
