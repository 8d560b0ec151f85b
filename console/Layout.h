// The main window's form, described once and drawn by each window: every
// control with its caption and place (left, top, width, height in pixels at
// 96 dots per inch, in the window's client area), in creation order, which
// is also the order of the stacking and of the tab stops; the text sizes and
// the two coloured texts.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "console/Texts.h"

namespace console {

enum class Control { Start, Quit, OutputLabel, Status, Progress, Panel, Console, Logo, OpenFile, CloseFile };

struct Box {
    int left, top, width, height;
};

struct Placed {
    Control control;
    std::string_view caption;
    Box box;
};

inline constexpr int kClientWidth = 650;
inline constexpr int kClientHeight = 497;

inline constexpr std::array<Placed, 10> kLayout{{
    {Control::Start, "Start", {16, 16, 105, 49}},
    {Control::Quit, "Quit", {136, 16, 105, 49}},
    {Control::OutputLabel, "Output Message", {16, 80, 98, 13}},
    {Control::Status, kLayoutStatus, {16, 104, 266, 13}},
    {Control::Progress, "", {1, 125, 647, 16}},
    {Control::Panel, "", {0, 144, 649, 351}},
    // Inside the panel's 1-pixel frame.
    {Control::Console, "", {1, 145, 647, 349}},
    {Control::Logo, "Orba", {440, 16, 196, 96}},
    {Control::OpenFile, "Open File", {304, 16, 97, 49}},
    {Control::CloseFile, "Close File", {304, 72, 97, 49}},
}};

constexpr bool InControlOrder() {
    for (std::size_t i = 0; i < kLayout.size(); ++i)
        if (static_cast<std::size_t>(kLayout[i].control) != i) return false;
    return true;
}
static_assert(InControlOrder(), "one row per control, in the order of Control");

constexpr const Placed& PlaceOf(Control control) { return kLayout[static_cast<std::size_t>(control)]; }

// Pixel heights of the window's font and of the logo's (bold).
inline constexpr int kTextPixels = 13;
inline constexpr int kLogoPixels = 96;

struct Colour {
    int red, green, blue;
};
inline constexpr Colour kStatusColour{0x00, 0x00, 0xFF};
inline constexpr Colour kLogoColour{0x00, 0x80, 0x80};

}  // namespace console
