#pragma once
// The EXIF lines of quelmar-cli info.
class TIOParamsVals;

// Prints "exif <field>: <value>" for each EXIF field the record holds (none without EXIF).
void PrintEXIFFields(const TIOParamsVals& p);
