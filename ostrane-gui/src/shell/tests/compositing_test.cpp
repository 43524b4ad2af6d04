// How the web view composites follows what does the work: a GPU keeps accelerated
// compositing, software rendering turns it off, and an explicit choice wins.

#include "compositing.hpp"

#include <gtest/gtest.h>

namespace {

using ostrane_gui::shell::choose_compositing;
using ostrane_gui::shell::CompositingFacts;

TEST(Compositing, SoftwareRenderingTurnsItOffAGpuKeepsIt) {
  struct Case {
    // The reason text serves twice: it is the expected explanation, compared word for word, and it
    // names the row when a check fails.
    CompositingFacts facts;
    bool accelerated;
    const char* reason;
  };
  // The facts are, in order, the value of OSTRANE_COMPOSITING, whether
  // WEBKIT_DISABLE_COMPOSITING_MODE is set, whether a render node exists, and the GL renderer's
  // name. The Radeon row guards against matching on "LLVM" alone, since that GPU's name contains
  // it just as llvmpipe's does. The "on" row has the WebKit variable set and no render node, yet
  // must come out accelerated, so the explicit choice has to be looked at first.
  const Case cases[] = {
      {{"", false, false, ""}, false, "no DRI render node: WebKit would composite in software"},
      {{"", false, true, ""}, false, "no GL context could be made on the render node"},
      {{"", false, true, "llvmpipe (LLVM 15.0.6, 256 bits)"},
       false,
       "software GL renderer llvmpipe (LLVM 15.0.6, 256 bits)"},
      {{"", false, true, "Gallium 0.4 on softpipe"},
       false,
       "software GL renderer Gallium 0.4 on softpipe"},
      {{"", false, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       true,
       "GPU renderer Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
      {{"", false, true, "AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"},
       true,
       "GPU renderer AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)"},
      {{"", true, true, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)"},
       false,
       "WEBKIT_DISABLE_COMPOSITING_MODE is set"},
      {{"on", true, false, ""}, true, "OSTRANE_COMPOSITING=on"},
      {{"off", false, true, "NVIDIA GeForce RTX 3060"}, false, "OSTRANE_COMPOSITING=off"},
  };
  for (const auto& c : cases) {
    const auto choice = choose_compositing(c.facts);
    EXPECT_EQ(choice.accelerated, c.accelerated) << c.reason;
    EXPECT_EQ(choice.reason, c.reason);
  }
}

}  // namespace
