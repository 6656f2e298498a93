// SPDX-License-Identifier: MIT
#include "clipboard/selection_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QByteArray>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"
#include "clipboard/compound_text.h"
#include "clipboard/log.h"

namespace vantrel::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

// A hand-over looks at the first bytes of a text only, and a paste takes at most a name box's
// 32767 characters: more of a long text is received, since its owner waits for that, but not
// kept.
constexpr qsizetype kKeptBytes = 256 * 1024;

// xcb allocates replies with malloc, so they go back through free, not delete.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

enum AtomIndex {
    kClipboard,
    kPrimary,
    kTargets,
    kIncr,
    kUtf8String,
    kTextPlainUtf8,
    kTextPlain,
    kCompoundText,
    kText,
    kAtomCount
};
constexpr const char* kAtomNames[kAtomCount] = {
    "CLIPBOARD",  "PRIMARY",       "TARGETS", "INCR", "UTF8_STRING", "text/plain;charset=utf-8",
    "text/plain", "COMPOUND_TEXT", "TEXT"};

// Each read has a property of its own among these, so that the late chunks of a superseded
// transfer never mix into the next read's.
constexpr int kProperties = 4;

struct Property {
    xcb_atom_t type;
    // Can exceed start.size(); zero marks the end of an incremental transfer.
    qsizetype length;  // of the whole value
    QByteArray start;  // at most kKeptBytes of it
};

// The state of the one read under way, from begin() until its text is received, the owner refuses
// or goes away, or the deadline passes.
struct Read {
    xcb_timestamp_t time = XCB_CURRENT_TIME;  // of the change; the owner's answers carry it back
    xcb_atom_t property = XCB_NONE;           // where the owner puts its answers
    // Set once in begin() and left alone by ask(), so the list of formats, the text and all its
    // chunks share one limit.
    Clock::time_point deadline;
    xcb_atom_t target = XCB_NONE;  // TARGETS, then the text format chosen
    bool incremental = false;      // INCR: the value comes in chunks
    // Type of the latest chunk that held data; the empty chunk that ends the transfer does not
    // change it.
    xcb_atom_t type = XCB_NONE;
    QByteArray value;
};

// The reader's X connection, on the reader's thread alone. It watches the selection, or, once,
// reads the text there now.
class Session {
public:
    Session(Selection selection, bool once, std::function<void(const QString&)> textRead)
        : selectionIndex_(selection == Selection::Primary ? kPrimary : kClipboard),
          once_(once),
          textRead_(std::move(textRead)) {}
    ~Session() {
        if (c_) xcb_disconnect(c_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects, watches the owner of the selection and reads the text already there.
    bool open();
    // Handles the connection's events until wake is signalled or the connection breaks; a
    // single read also ends with its text or its failure.
    void run(int wake);

private:
    bool internAtoms();
    void handle(const xcb_generic_event_t& event);
    // A read goes begin(), ask() for TARGETS, answered(), received(), then ask() for a text
    // format, answered() again, chunkArrived() for each chunk if it is incremental, and received()
    // once more, which decodes the text and passes it on.
    void begin(xcb_timestamp_t time);
    void ask(xcb_atom_t target);
    void answered(const xcb_selection_notify_event_t& answer);
    void chunkArrived(const xcb_property_notify_event_t& notice);
    void received(xcb_atom_t type, QByteArray value);
    std::optional<Property> takeProperty();
    std::optional<QString> decode(xcb_atom_t type, const QByteArray& value) const;

    xcb_atom_t selection() const { return atoms_[selectionIndex_]; }

    const AtomIndex selectionIndex_;
    const bool once_;
    const std::function<void(const QString&)> textRead_;
    xcb_connection_t* c_ = nullptr;
    uint8_t xfixesEvent_ = 0;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t atoms_[kAtomCount] = {};
    xcb_atom_t properties_[kProperties] = {};
    int lastProperty_ = 0;
    std::vector<xcb_atom_t> textTargets_;  // most wanted first
    std::optional<Read> read_;
};

bool Session::open() {
    int screen = 0;
    c_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c_)) {
        qCWarning(lcClipboard) << "cannot connect to the X display" << qgetenv("DISPLAY")
                               << "- no name is handed over through the clipboard";
        return false;
    }
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c_, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        qCWarning(lcClipboard) << "the X server has no XFixes extension"
                               << "- no name is handed over through the clipboard";
        return false;
    }
    xfixesEvent_ = xfixes->first_event;
    // XFixes takes no request before its version is agreed.
    Reply<xcb_xfixes_query_version_reply_t>(xcb_xfixes_query_version_reply(
        c_, xcb_xfixes_query_version(c_, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr));
    if (!internAtoms()) return false;
    textTargets_ = {atoms_[kUtf8String], atoms_[kTextPlainUtf8], atoms_[kCompoundText],
                    XCB_ATOM_STRING,     atoms_[kText],          atoms_[kTextPlain]};

    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen && roots.rem > 1; ++i) xcb_screen_next(&roots);
    window_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;  // the chunks of INCR transfers
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, roots.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    xcb_xfixes_select_selection_input(c_, window_, selection(),
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // The text already there counts as a change.
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection()), nullptr));
    if (owner && owner->owner != XCB_NONE) begin(XCB_CURRENT_TIME);
    return true;
}

bool Session::internAtoms() {
    std::vector<QByteArray> names(std::begin(kAtomNames), std::end(kAtomNames));
    for (int i = 0; i < kProperties; ++i)
        names.push_back("VANTREL_SELECTION_" + QByteArray::number(i));
    std::vector<xcb_intern_atom_cookie_t> cookies;
    // All requests go out before the first reply is awaited, which costs about one round trip
    // instead of one for each name.
    for (const QByteArray& name : names)
        cookies.push_back(xcb_intern_atom(c_, 0, uint16_t(name.size()), name.constData()));
    // Replies are taken in the order of the names: 0 to 7 fill atoms_, 8 to 11 fill properties_[0]
    // to properties_[3].
    for (size_t i = 0; i < cookies.size(); ++i) {
        const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(c_, cookies[i], nullptr));
        if (!atom) {
            qCWarning(lcClipboard) << "cannot intern the X atom" << names[i];
            return false;
        }
        (i < kAtomCount ? atoms_[i] : properties_[i - kAtomCount]) = atom->atom;
    }
    return true;
}

void Session::run(int wake) {
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handle(*event);
            std::free(event);
        }
        if (once_ && !read_) return;
        if (const int error = xcb_connection_has_error(c_)) {
            qCWarning(lcClipboard) << "the clipboard's X connection broke (" << error
                                   << ") - no more names are handed over";
            return;
        }
        xcb_flush(c_);
        int timeout = -1;
        if (read_) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(read_->deadline - Clock::now());
            timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        pollfd fds[] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {wake, POLLIN, 0}};
        if (::poll(fds, 2, timeout) < 0 && errno != EINTR) {
            qCWarning(lcClipboard).noquote()
                << "cannot wait for the clipboard:" << systemError(errno);
            return;
        }
        if (fds[1].revents != 0) return;
        if (read_ && Clock::now() >= read_->deadline) {
            qCWarning(lcClipboard)
                << "the clipboard's owner did not answer within"
                << SelectionReader::kReadLimit.count() << "s: its text is not handed over";
            read_.reset();
            if (once_) return;
        }
    }
}

void Session::handle(const xcb_generic_event_t& event) {
    const uint8_t type = event.response_type & 0x7F;
    if (type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        const auto& notice = reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
        // A single read is of the text there when it began: a newer one ends it with nothing.
        if (!once_ && notice.subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
            notice.owner != XCB_NONE) {
            begin(notice.selection_timestamp);
        } else if (read_) {
            qCDebug(lcClipboard) << "the clipboard's owner changed or went away during a read";
            read_.reset();
        }
    } else if (type == XCB_SELECTION_NOTIFY) {
        answered(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
    } else if (type == XCB_PROPERTY_NOTIFY) {
        chunkArrived(reinterpret_cast<const xcb_property_notify_event_t&>(event));
    }
}

void Session::begin(xcb_timestamp_t time) {
    if (read_) qCDebug(lcClipboard) << "a newer clipboard change ends the read under way";
    // Successive reads use properties 1, 2, 3, 0 and then 1 again.
    lastProperty_ = (lastProperty_ + 1) % kProperties;
    // Replaces the whole state, so no chunk or type of the former read remains.
    read_.emplace();
    read_->time = time;
    read_->property = properties_[lastProperty_];
    read_->deadline = Clock::now() + SelectionReader::kReadLimit;
    ask(atoms_[kTargets]);
}

void Session::ask(xcb_atom_t target) {
    read_->target = target;
    read_->incremental = false;
    read_->type = XCB_NONE;
    read_->value.clear();
    xcb_convert_selection(c_, window_, selection(), target, read_->property, read_->time);
}

void Session::answered(const xcb_selection_notify_event_t& answer) {
    // A superseded read's late answer carries another time, format or property.
    if (!read_ || read_->incremental || answer.requestor != window_ ||
        answer.selection != selection() || answer.target != read_->target ||
        answer.time != read_->time) {
        return;
    }
    if (answer.property == XCB_NONE) {
        qCDebug(lcClipboard) << "the clipboard's owner refused the format it was asked for";
        read_.reset();
        return;
    }
    if (answer.property != read_->property) return;
    const std::optional<Property> value = takeProperty();
    if (!value) return;
    if (value->type == atoms_[kIncr]) {
        // The value follows in chunks, each a new value of the property, up to an empty one.
        qCDebug(lcClipboard) << "the clipboard's text comes in chunks";
        read_->incremental = true;
        return;
    }
    received(value->type, value->start);
}

void Session::chunkArrived(const xcb_property_notify_event_t& notice) {
    if (!read_ || !read_->incremental || notice.window != window_ ||
        notice.atom != read_->property || notice.state != XCB_PROPERTY_NEW_VALUE) {
        return;
    }
    const std::optional<Property> chunk = takeProperty();
    if (!chunk) return;
    // An owner may write a chunk in several changes: the notice of a later one can find the
    // property already read with the earlier one, and deleted. Only an empty value ends.
    if (chunk->type == XCB_NONE) return;
    if (chunk->length == 0) {
        received(read_->type, std::move(read_->value));
        return;
    }
    read_->type = chunk->type;
    read_->value.append(chunk->start.left(kKeptBytes - read_->value.size()));
}

// Reads the property of the read under way and deletes it: deleting is what lets an owner send
// the next chunk of an incremental transfer.
std::optional<Property> Session::takeProperty() {
    // The length counts 4-byte units and is large enough for the whole value: the server deletes
    // the property only when nothing of it is left unread.
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c_,
                               xcb_get_property(c_, 1, window_, read_->property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                               nullptr));
    // Without a reply the read ends here, so callers only have to return.
    if (!reply) {
        read_.reset();
        return std::nullopt;
    }
    const qsizetype length = xcb_get_property_value_length(reply.get());
    return Property{reply->type, length,
                    QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())),
                               std::min(length, kKeptBytes))};
}

// Called for both answers of a read: the list of formats leads to a second ask(), a text ends the
// read.
void Session::received(xcb_atom_t type, QByteArray value) {
    if (read_->target == atoms_[kTargets]) {
        // The list is an array of 4-byte atoms: 12 bytes are 3 formats, and an empty value offers
        // none.
        const auto* offered = reinterpret_cast<const xcb_atom_t*>(value.constData());
        const xcb_atom_t* end = offered + value.size() / qsizetype(sizeof(xcb_atom_t));
        for (xcb_atom_t wanted : textTargets_) {
            if (std::find(offered, end, wanted) != end) {
                ask(wanted);
                return;
            }
        }
        qCDebug(lcClipboard) << "the clipboard holds no text";
        read_.reset();
        return;
    }
    // Ended before the text is passed on, so run() no longer applies the deadline. The type and
    // value are parameters and survive this.
    read_.reset();
    const std::optional<QString> text = decode(type, value);
    if (!text) {
        qCDebug(lcClipboard) << "the clipboard's owner gave its text in a type of its own";
        return;
    }
    textRead_(*text);
}

// A value typed TEXT names no encoding: owners that answer so (xclip -t TEXT) give the bytes
// they were handed, which today are UTF-8, while older ones meant Latin-1. Latin-1 text with
// letters beyond ASCII is almost never valid UTF-8, so validity decides.
QString fromUnnamedEncoding(const QByteArray& value) {
    // Stateful: a character cut where the kept bytes end is no error.
    QStringDecoder utf8(QStringConverter::Utf8);
    QString text = utf8.decode(value);
    return utf8.hasError() ? QString::fromLatin1(value) : text;
}

std::optional<QString> Session::decode(xcb_atom_t type, const QByteArray& value) const {
    if (type == atoms_[kUtf8String] || type == atoms_[kTextPlainUtf8] ||
        type == atoms_[kTextPlain]) {
        return QString::fromUtf8(value);
    }
    if (type == XCB_ATOM_STRING) return QString::fromLatin1(value);
    if (type == atoms_[kCompoundText]) return fromCompoundText(value);
    if (type == atoms_[kText]) return fromUnnamedEncoding(value);
    return std::nullopt;
}

int wakeEvent() {
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        throw Error(QStringLiteral("Cannot watch the clipboard: %1").arg(systemError(errno)));
    }
    return wake;
}

}  // namespace

SelectionReader::SelectionReader(std::function<void(const QString&)> textRead)
    : wake_(wakeEvent()) {
    thread_ = std::thread([this, textRead = std::move(textRead)] {
        Session session(Selection::Clipboard, false, textRead);
        if (session.open()) session.run(wake_);
    });
}

SelectionReader::SelectionReader(Selection selection,
                                 std::function<void(const std::optional<QString>&)> finished)
    : wake_(wakeEvent()) {
    thread_ = std::thread([this, selection, finished = std::move(finished)] {
        std::optional<QString> text;
        {
            Session session(selection, true, [&text](const QString& t) { text = t; });
            if (session.open()) session.run(wake_);
        }
        finished(text);
    });
}

// Waits for the thread, including a textRead_ call in progress, so it must not run on the reader's
// own thread.
SelectionReader::~SelectionReader() {
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    // Joined before the close, since run() polls wake_ until it returns.
    thread_.join();
    ::close(wake_);
}

}  // namespace vantrel::clipboard
