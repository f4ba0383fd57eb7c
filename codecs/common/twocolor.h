#pragma once
// The reduction of a two-coloured picture to one bit that the PNG, PCX and TGA
// writers share: a picture of exactly two colours keeps both (the darker
// becomes bit 0), so a black-and-red logo is not thresholded to black and white.
#include "image/types.h"

class TLXBitmap;

// Exactly two colours in src (lx24RGB, lx8p or lx8g): out becomes an lx1g
// bitmap whose set bits are the lighter colour (ties: the first met stays 0).
// colours, when given, receives the colour of bit 0 and of bit 1 (for the
// palettes of PCX and TGA files). Anything else: false, and the caller falls
// back to the general conversion.
bool TwoColorToMono(TLXBitmap& src, TLXBitmap& out, TRGB* colours = nullptr);
