#include "proc/orient.h"

#include "image/bitmap.h"
#include "proc/rotate.h"

void TurnUpright(TLXBitmap* bitmap, int orientation) {
  if (!bitmap || orientation < 2 || orientation > 8) return;
  auto rotate = [&](double angle) { RotateBitmap(bitmap, false, nullptr, {}, 0, angle); };
  switch (orientation) {
    case 2: FlipBitmap(bitmap, lxfdHorizontal); break;
    case 3: FlipBitmap(bitmap, lxfdVertical); FlipBitmap(bitmap, lxfdHorizontal); break;
    case 4: FlipBitmap(bitmap, lxfdVertical); break;
    // 5 is the transpose and 7 the transverse: a quarter turn one way or the other, then the mirror.
    case 5: rotate(-90); FlipBitmap(bitmap, lxfdHorizontal); break;
    case 6: rotate(-90); break;
    case 7: rotate(90); FlipBitmap(bitmap, lxfdHorizontal); break;
    default: rotate(90); break;
  }
}
