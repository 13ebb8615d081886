// A top-level X11 window with a given WM_CLASS class and caption, for the window
// guard's tests. It closes on WM_DELETE_WINDOW (or ignores it with --refuse-close)
// and exits when closed.
//
//   vt_x11_window --display :99 --class TFormKelbo --caption "Келбо 7.00"
//                 [--refuse-close] [--owned]
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Asks the server for the atom with only_if_exists 0, so a name the server lacks is created; a
// failed reply gives XCB_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, cookie, nullptr);
    xcb_atom_t atom = r ? r->atom : XCB_NONE;
    std::free(r);
    return atom;
}

// Replaces the whole property; units counts items of the given format, not bytes, so each 32-bit
// call below passes 1 for a single atom, id or pid.
void SetProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type,
                 std::uint8_t format, const void* data, std::size_t units) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format,
                        static_cast<std::uint32_t>(units), data);
}

xcb_window_t CreateWindow(xcb_connection_t* c, xcb_screen_t* screen) {
    xcb_window_t w = xcb_generate_id(c);
    // Only structure notifications are selected; client messages such as WM_DELETE_WINDOW are
    // delivered whatever the mask.
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    std::uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 200, 80, 1,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, mask, values);
    return w;
}

} // namespace

int main(int argc, char** argv) {
    std::string display, className = "VtTestWindow", caption;
    bool refuseClose = false, owned = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the following argument, or gives an empty string when the option comes last.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--display")
            display = next();
        else if (arg == "--class")
            className = next();
        else if (arg == "--caption")
            caption = next();
        else if (arg == "--refuse-close")
            refuseClose = true;
        else if (arg == "--owned")
            owned = true;
        else {
            std::fprintf(stderr, "vt_x11_window: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    // An empty display passes null, so xcb falls back to the DISPLAY environment variable; errors
    // show through xcb_connection_has_error.
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "vt_x11_window: cannot open display %s\n", display.c_str());
        return 1;
    }
    // Uses the first screen only.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t utf8 = Atom(c, "UTF8_STRING"), netName = Atom(c, "_NET_WM_NAME"),
                     netPid = Atom(c, "_NET_WM_PID"), protocols = Atom(c, "WM_PROTOCOLS"),
                     deleteWindow = Atom(c, "WM_DELETE_WINDOW");

    xcb_window_t owner = XCB_NONE;
    // The owner is created and mapped first so its id exists to be written into the main window's
    // WM_TRANSIENT_FOR.
    if (owned) {
        owner = CreateWindow(c, screen);
        xcb_map_window(c, owner);
    }
    xcb_window_t w = CreateWindow(c, screen);
    // WM_CLASS is "instance\0class\0".
    std::string wmClass = "vt_x11_window";
    // push_back is used because appending a "\0" literal would add nothing; with class TFormKelbo
    // the value is 13 + 1 + 10 + 1 = 25 bytes, both NULs included.
    wmClass.push_back('\0');
    wmClass += className;
    wmClass.push_back('\0');
    SetProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.data(), wmClass.size());
    SetProperty(c, w, netName, utf8, 8, caption.data(), caption.size());
    SetProperty(c, w, XCB_ATOM_WM_NAME, utf8, 8, caption.data(), caption.size());
    // Listing WM_DELETE_WINDOW here makes a closer send a client message instead of cutting the
    // connection.
    SetProperty(c, w, protocols, XCB_ATOM_ATOM, 32, &deleteWindow, 1);
    std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    SetProperty(c, w, netPid, XCB_ATOM_CARDINAL, 32, &pid, 1);
    if (owned)
        SetProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, &owner, 1);
    xcb_map_window(c, w);
    xcb_flush(c);

    // A null event means the connection failed, which also ends the loop and exits with 0.
    while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
        bool closeNow = false;
        // Masking with 0x7F drops the bit set on events sent by SendEvent, the way
        // WM_DELETE_WINDOW normally arrives.
        if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
            auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
            // With --refuse-close the message is read and ignored, so the window stays open.
            closeNow = message->type == protocols && message->data.data32[0] == deleteWindow &&
                       !refuseClose;
        }
        std::free(event);
        if (closeNow) {
            xcb_destroy_window(c, w);
            if (owner != XCB_NONE)
                xcb_destroy_window(c, owner);
            // Sends the destroy requests before the connection is closed.
            xcb_flush(c);
            break;
        }
    }
    xcb_disconnect(c);
    return 0;
}
