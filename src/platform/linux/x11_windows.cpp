/*
 * Lists the top-level client windows of an X11 display through xcb, finds one by class and
 * caption, and asks one to close. X11WindowSystem holds one Connection, opened on first use, that
 * keeps the root window, the interned atoms and this host's name. Every public method goes through
 * Open. TopLevelWindows batches property requests for all children of the root, marks the windows
 * of this process, and descends into window-manager frames to reach the client. FindWindow filters
 * that list, and RequestCloseAndWait sends WM_DELETE_WINDOW and then polls until the window is
 * gone.
 */
#include "platform/linux/x11_windows.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <unistd.h>

namespace vt {
namespace {

// Frees what xcb hands back with malloc.
template <typename T> struct XcbPtr {
    T* p = nullptr;
    explicit XcbPtr(T* q) : p(q) {}
    ~XcbPtr() { std::free(p); }
    XcbPtr(const XcbPtr&) = delete;
    XcbPtr& operator=(const XcbPtr&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Indexes both kAtomNames and Connection::atoms; kAtomCount must stay last so that both arrays get
// one slot per atom.
enum AtomIndex {
    kUtf8String,
    kNetWmName,
    kNetWmPid,
    kWmState,
    kWmProtocols,
    kWmDeleteWindow,
    kWmClientMachine,
    kWmClientLeader,
    kAtomCount
};
constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "UTF8_STRING",  "_NET_WM_NAME",     "_NET_WM_PID",       "WM_STATE",
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_CLIENT_MACHINE", "WM_CLIENT_LEADER"};

// Each byte of 0x80 or above becomes two UTF-8 bytes; for example 0xE9 becomes 0xC3 0xA9 (0xC0|3,
// 0x80|0x29).
std::string Latin1ToUtf8(const char* data, std::size_t size) {
    std::string out;
    out.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct Property {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
    bool present() const { return type != XCB_NONE; }
    // Reads the first 32-bit item in host byte order, the order xcb delivers format-32 data in; a
    // value shorter than 4 bytes gives 0.
    std::uint32_t Card32() const {
        std::uint32_t v = 0;
        if (bytes.size() >= 4)
            std::memcpy(&v, bytes.data(), 4);
        return v;
    }
};

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace

struct X11WindowSystem::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = XCB_NONE;
    std::array<xcb_atom_t, kAtomCount> atoms{};
    // Taken once, when the connection is made, and compared with each window's WM_CLIENT_MACHINE.
    std::string hostName = HostName();

    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }
    // xcb_connect returns a connection object even on failure, so errors are detected here rather
    // than by a null check.
    bool Broken() const { return xcb_connection_has_error(c) != 0; }

    xcb_get_property_cookie_t Ask(xcb_window_t w, xcb_atom_t property) {
        // Only sends the request; the reply is collected later with Take. The length is counted in
        // 32-bit units, so at most 16 KiB of a value is fetched.
        return xcb_get_property(c, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    }
    // Blocks for the reply. A failed request or an absent property leaves type as XCB_NONE, which
    // present() reports as missing.
    Property Take(xcb_get_property_cookie_t cookie) {
        XcbPtr<xcb_get_property_reply_t> r(xcb_get_property_reply(c, cookie, nullptr));
        Property p;
        if (!r || r->type == XCB_NONE)
            return p;
        p.type = r->type;
        auto len = xcb_get_property_value_length(r.p);
        p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<std::size_t>(len));
        return p;
    }

    // The children come back in stacking order, bottom-most first; a failed query gives an empty
    // list.
    std::vector<xcb_window_t> Children(xcb_window_t w) {
        XcbPtr<xcb_query_tree_reply_t> t(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
        if (!t)
            return {};
        auto* first = xcb_query_tree_children(t.p);
        return {first, first + xcb_query_tree_children_length(t.p)};
    }

    // Used as a liveness probe: the attributes reply is null once the window has been destroyed.
    bool Exists(xcb_window_t w) {
        XcbPtr<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        return static_cast<bool>(a);
    }
};

X11WindowSystem::X11WindowSystem(std::string display, std::chrono::milliseconds closeWait)
    : display_(std::move(display)), closeWait_(closeWait) {}

X11WindowSystem::~X11WindowSystem() = default;

X11WindowSystem::Connection* X11WindowSystem::Open() {
    // A broken connection is dropped. Because tried_ stays set, no new connection is attempted,
    // and this call and every later one return null.
    if (conn_ && conn_->Broken())
        conn_.reset();
    if (conn_ || tried_)
        return conn_.get();
    tried_ = true;
    const char* name = display_.empty() ? std::getenv("DISPLAY") : display_.c_str();
    if (!name || !*name)
        return nullptr;
    auto conn = std::make_unique<Connection>();
    int screenNumber = 0;
    // The display name selects the screen; for example ":0.1" sets screenNumber to 1.
    conn->c = xcb_connect(name, &screenNumber);
    if (conn->Broken())
        return nullptr;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    // A screen number beyond the screens the server lists leaves no root window, so the display is
    // treated as unreachable.
    if (!it.rem)
        return nullptr;
    conn->root = it.data->root;
    // All intern requests go out before any reply is awaited, costing one round trip; an atom that
    // cannot be interned is stored as XCB_NONE.
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
    for (std::size_t i = 0; i < kAtomCount; ++i)
        cookies[i] = xcb_intern_atom(
            conn->c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
    for (std::size_t i = 0; i < kAtomCount; ++i) {
        XcbPtr<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(conn->c, cookies[i], nullptr));
        conn->atoms[i] = r ? r->atom : XCB_NONE;
    }
    conn_ = std::move(conn);
    return conn_.get();
}

// Also makes the first connection attempt when none has been made yet.
bool X11WindowSystem::Connected() {
    return Open() != nullptr;
}

std::vector<TopLevelWindow> X11WindowSystem::TopLevelWindows() {
    Connection* x = Open();
    if (!x)
        return {};

    // The properties of one window, asked for in one batch so that a lookup
    // costs one round trip per tree level rather than one per property.
    struct Pending {
        xcb_window_t w;
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_property_cookie_t wmClass, netName, wmName, transient, pid, machine, wmState,
            leader;
    };
    auto ask = [&](xcb_window_t w) {
        return Pending{w,
                       xcb_get_window_attributes(x->c, w),
                       x->Ask(w, XCB_ATOM_WM_CLASS),
                       x->Ask(w, x->atoms[kNetWmName]),
                       x->Ask(w, XCB_ATOM_WM_NAME),
                       x->Ask(w, XCB_ATOM_WM_TRANSIENT_FOR),
                       x->Ask(w, x->atoms[kNetWmPid]),
                       x->Ask(w, x->atoms[kWmClientMachine]),
                       x->Ask(w, x->atoms[kWmState]),
                       x->Ask(w, x->atoms[kWmClientLeader])};
    };
    // overrideRedirect marks menus and tooltips, which are left out; named and leader feed the
    // frame fallback and the own-window marking below.
    struct Read {
        bool overrideRedirect = false;
        bool client = false; // has WM_STATE or a class
        bool named = false;
        xcb_window_t leader = XCB_NONE;
        TopLevelWindow window;
    };
    auto take = [&](const Pending& p) {
        Read r;
        XcbPtr<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(x->c, p.attrs, nullptr));
        // A missing attributes reply, for a window already gone, counts as not override-redirect.
        r.overrideRedirect = a && a->override_redirect;
        Property cls = x->Take(p.wmClass), net = x->Take(p.netName), name = x->Take(p.wmName),
                 tr = x->Take(p.transient), pid = x->Take(p.pid), mach = x->Take(p.machine),
                 state = x->Take(p.wmState), leader = x->Take(p.leader);
        r.window.id = p.w;
        if (cls.present()) {
            // "instance\0class\0": the class is the second string.
            auto nul = cls.bytes.find('\0');
            if (nul != std::string::npos) {
                auto rest = cls.bytes.substr(nul + 1);
                r.window.className = rest.substr(0, rest.find('\0'));
            }
        }
        // _NET_WM_NAME is used only when it is typed UTF8_STRING; otherwise WM_NAME is used,
        // converted from Latin-1 unless it too is UTF8_STRING.
        if (net.present() && net.type == x->atoms[kUtf8String])
            r.window.caption = net.bytes;
        else if (name.present())
            r.window.caption = name.type == x->atoms[kUtf8String]
                                   ? name.bytes
                                   : Latin1ToUtf8(name.bytes.data(), name.bytes.size());
        // Caption text ends at the first NUL byte.
        auto nul = r.window.caption.find('\0');
        if (nul != std::string::npos)
            r.window.caption.resize(nul);
        r.window.hasOwner = tr.present() && tr.Card32() != XCB_NONE;
        // A window without WM_CLIENT_MACHINE counts as being on this host, so its pid alone
        // decides whether it belongs to this process.
        bool sameHost =
            !mach.present() || mach.bytes.substr(0, mach.bytes.find('\0')) == x->hostName;
        r.window.ownWindow =
            pid.present() && sameHost && pid.Card32() == static_cast<std::uint32_t>(getpid());
        r.client = state.present() || cls.present();
        r.named = net.present() || name.present();
        r.leader = leader.present() ? leader.Card32() : XCB_NONE;
        return r;
    };

    // Breadth-first search at most three levels below a frame, one batch of property requests per
    // level. The first window in stacking order that carries WM_STATE or a class wins. For
    // example, frame to decoration to client is found on the second level.
    auto clientBelow = [&](xcb_window_t frame) -> std::optional<TopLevelWindow> {
        std::vector<xcb_window_t> frontier = x->Children(frame);
        for (int depth = 0; depth < 3 && !frontier.empty(); ++depth) {
            std::vector<Pending> inner;
            for (auto w : frontier)
                inner.push_back(ask(w));
            std::optional<TopLevelWindow> found;
            for (auto& p : inner) {
                Read ir = take(p);
                if (!found && ir.client)
                    found = std::move(ir.window);
            }
            if (found)
                return found;
            std::vector<xcb_window_t> next;
            // Each window of the next level needs a query-tree round trip of its own.
            for (auto w : frontier)
                for (auto c : x->Children(w))
                    next.push_back(c);
            frontier = std::move(next);
        }
        return std::nullopt;
    };

    std::vector<xcb_window_t> roots = x->Children(x->root);
    std::vector<Pending> pending;
    pending.reserve(roots.size());
    for (auto w : roots)
        pending.push_back(ask(w));
    std::vector<Read> reads;
    reads.reserve(roots.size());
    for (auto& p : pending)
        reads.push_back(take(p));

    // The toolkit's hidden client-leader window carries no pid of its own: it is
    // ours when one of our windows names it as its leader.
    for (const auto& r : reads) {
        if (!r.window.ownWindow || r.leader == XCB_NONE)
            continue;
        for (auto& other : reads)
            if (other.window.id == r.leader)
                other.window.ownWindow = true;
    }

    std::vector<TopLevelWindow> result;
    for (auto& r : reads) {
        // Override-redirect windows are skipped before the frame search, so no client is looked
        // for beneath them.
        if (r.overrideRedirect)
            continue;
        if (r.client) {
            result.push_back(std::move(r.window));
            continue;
        }
        // A window manager's frame: the client is the child that carries WM_STATE
        // or a class. A bare named window without any is taken as it is.
        if (auto client = clientBelow(r.window.id))
            result.push_back(std::move(*client));
        else if (r.named)
            result.push_back(std::move(r.window));
    }
    return result;
}

// Comparisons are exact and case-sensitive, and an empty caption matches any. This process's own
// windows are skipped, and the first match in stacking order, the bottom-most, is returned.
std::optional<WindowId> X11WindowSystem::FindWindow(const std::string& className,
                                                    const std::string& caption) {
    for (const auto& w : TopLevelWindows()) {
        if (w.ownWindow)
            continue;
        if (w.className == className && (caption.empty() || w.caption == caption))
            return w.id;
    }
    return std::nullopt;
}

void X11WindowSystem::RequestCloseAndWait(WindowId window) {
    Connection* x = Open();
    if (!x)
        return;
    auto w = static_cast<xcb_window_t>(window);
    // WM_PROTOCOLS holds a list of atoms; it is scanned 4 bytes at a time, and a trailing partial
    // item is ignored.
    Property protocols = x->Take(x->Ask(w, x->atoms[kWmProtocols]));
    bool takesDelete = false;
    for (std::size_t i = 0; i + 4 <= protocols.bytes.size(); i += 4) {
        std::uint32_t a = 0;
        std::memcpy(&a, protocols.bytes.data() + i, 4);
        takesDelete = takesDelete || a == x->atoms[kWmDeleteWindow];
    }
    // A window that does not take WM_DELETE_WINDOW has no polite way to be asked.
    if (!takesDelete)
        return;

    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x->atoms[kWmProtocols];
    ev.data.data32[0] = x->atoms[kWmDeleteWindow];
    ev.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the event goes to the client that created the window, not to the
    // window manager.
    xcb_send_event(x->c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    // The flush puts the message on the wire before the polling starts.
    xcb_flush(x->c);

    // X11 has no synchronous close: wait until the window is destroyed, bounded.
    auto deadline = std::chrono::steady_clock::now() + closeWait_;
    // Polls every 10 ms; on timeout the method returns without any sign, so the window may still
    // exist afterwards.
    while (x->Exists(w) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace vt
