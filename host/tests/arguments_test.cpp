// The command line as the UI receives it, and the check for a reachable display.
#include <gtest/gtest.h>

#include <cstdlib>

#include "arguments.hpp"

namespace {

using corlith::host::displayAvailable;
using corlith::host::utf8Arguments;

TEST(Arguments, TheProgramNameIsDroppedAndTheRestKeepTheirOrder) {
    const char* argv[] = {"corlith", "--profile-open", "/p/\xc3\xa9t\xc3\xa9.jpg"};
    EXPECT_EQ(utf8Arguments(3, argv), (std::vector<std::string>{"--profile-open", "/p/\xc3\xa9t\xc3\xa9.jpg"}));
    // With argc 1 the loop, which starts at index 1, never runs.
    EXPECT_TRUE(utf8Arguments(1, argv).empty());
}

TEST(Arguments, AnArgumentThatIsNotUtf8BecomesEmptyInItsPlace) {
    // The byte ff never occurs in UTF-8, and ed a0 80 would encode the surrogate U+D800, which
    // UTF-8 forbids; both become empty, so "b" stays at index 3.
    const char* argv[] = {"corlith", "a", "/p/\xff.jpg", "\xed\xa0\x80", "b"};
    EXPECT_EQ(utf8Arguments(5, argv), (std::vector<std::string>{"a", "", "", "b"}));
}

TEST(Arguments, ADisplayIsAPlatformOrAnX11OrWaylandDisplay) {
    struct Case {
        const char* platform;
        const char* display;
        const char* wayland;
        bool available;
    };
    // A variable set to empty text counts as unset, and a platform name is enough without any
    // display.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false}, {"", "", "", false},          {"offscreen", nullptr, nullptr, true},
        {nullptr, ":0", nullptr, true},     {nullptr, nullptr, "wayland-0", true},
    };
    for (const Case& c : cases) {
        // A null value removes the variable, so nothing from the outer environment or an earlier
        // case reaches this one.
        auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
        set("QT_QPA_PLATFORM", c.platform);
        set("DISPLAY", c.display);
        set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(displayAvailable(), c.available) << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-");
    }
}

}  // namespace
