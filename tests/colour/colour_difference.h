// How different two colours look, for the tests of the palette: CIEDE2000 on CIELAB.
//
// cielab_of takes an sRGB colour (IEC 61966-2-1, 8 bits a channel) to CIELAB under the D65
// white; ciede2000 is the colour difference formula of CIE 142-2001 (kL = kC = kH = 1), written
// after Sharma, Wu and Dalal's implementation notes (2005), whose test pairs check it. A
// difference of about 1 is the smallest a viewer notices side by side; 12 and more tells
// colours apart at a glance. Pure functions, [any thread].
#pragma once

#include "host/colour/palette.h"

namespace kg_test {

struct cielab_t {
    double l = 0, a = 0, b = 0;
};

// Returns: colour in CIELAB (D65).
cielab_t cielab_of(kg_colour::rgb_t colour);

// Returns: the CIEDE2000 difference of x and y, symmetric, 0 for equal colours.
double ciede2000(const cielab_t& x, const cielab_t& y);

// Returns: ciede2000 of two sRGB colours.
double ciede2000(kg_colour::rgb_t x, kg_colour::rgb_t y);

} // namespace kg_test
