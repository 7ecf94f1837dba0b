// Binding codes as the controller pages show them, with SDL2's own names.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "launcher/launcher_views.h"

using namespace TrelvanV4;

namespace {

// The 0xAA fill makes a terminator that was never written show up as stray bytes in the result.
std::string label(int code, size_t size = 96) {
  std::string buf(size, '\xAA');
  settings_pad_label(code, buf.data(), buf.size());
  return buf.c_str();
}

TEST(LauncherPadLabels, CodesReadAsButtonsAxesAndChords) {
  // A button is its number plus 1; an axis is 100 + 2 * axis, plus 1 for the positive side, so 111
  // is axis 5 positive. From 1000 on, the rest is a button mask: 1005 holds bits 0 and 2, "a + x".
  const struct {
    int code;
    const char* want;
  } rows[] = {
      {-1, "(unbound)"},   {0, "(unbound)"},        {1, "a"},           {5, "select"},
      {8, "l3"},           {9, "r3"},               {10, "l1"},         {11, "r1"},
      {15, "dpright"}, {21, "touchpad"},     {22, "button"},          {99, "button"},     {100, "leftx-"},
      {101, "leftx+"},     {111, "righttrigger+"},  {999, "axis+"},     {1000, "(unbound)"},
      {1005, "a + x"},     {1000 + (1 << 20), "touchpad"}, {1000 + (1 << 21), "button"},
  };
  for (const auto& r : rows) EXPECT_EQ(label(r.code), r.want) << r.code;
}

TEST(LauncherPadLabels, AChordTooLongForTheBufferIsCutAndTerminated) {
  const int all = 1000 + ((1 << 21) - 1);  // buttons 0 to 20
  const std::string whole = label(all, 512);
  // Were the whole chord to fit in 95 characters, nothing would be cut below.
  ASSERT_GT(whole.size(), 95u);
  const std::string cut = label(all, 96);
  EXPECT_EQ(cut, whole.substr(0, 95));
  // One byte holds the terminator alone.
  EXPECT_EQ(label(1, 1), "");
}

}  // namespace
