/*
 * Sends and receives named notifications as signals over one shared session-bus connection, and
 * lets a thread run the GLib loop that delivers them. Posting packs name, object and string map
 * into a "(ssa{ss})" body, emits it and flushes. An observer's callback filters by name and
 * object, asks the bus daemon for the sender's user, and only then calls the handler. A
 * subscription is tied to the main context that is the thread's default when it is made, so a
 * ThreadRunLoop must exist before the observers it is to serve.
 */
#include "compat/Notifications.h"

#include <gio/gio.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "compat/ConsoleUser.h"

namespace compat {
namespace {

constexpr const char* kObjectPath = "/com/velmo/compat/DistributedNotification";
constexpr const char* kInterface = "com.velmo.compat.DistributedNotification";
constexpr const char* kMember = "Notification";
constexpr int kBusCallTimeoutMs = 5000;

// The session-bus connection, one reference for the caller; null when no bus
// can be reached. The process keeps one reference for itself: GIO holds its
// shared connection only weakly, and a poster that dropped the last reference
// would vanish from the bus before observers could ask who it was.
GDBusConnection* SessionBus()
{
    static std::mutex mutex;
    static GDBusConnection* kept = nullptr;
    // Held over the test, the release and the reconnect, so no thread takes a reference to `kept`
    // while another is dropping it.
    std::lock_guard<std::mutex> guard(mutex);
    // A closed connection does not reopen, so it is replaced. Observers made on the old one hold
    // their own reference and stay with it.
    if (kept != nullptr && g_dbus_connection_is_closed(kept)) {
        g_object_unref(kept);
        kept = nullptr;
    }
    if (kept == nullptr) {
        GError* error = nullptr;
        kept = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (kept == nullptr) {
            g_clear_error(&error);
            return nullptr;
        }
        // A vanished bus must not end the process.
        g_dbus_connection_set_exit_on_close(kept, FALSE);
    }
    return static_cast<GDBusConnection*>(g_object_ref(kept));
}

// GVariant strings must be valid UTF-8. Passing the size also rejects an embedded null byte, at
// which c_str() would cut the text short.
bool IsUtf8(const std::string& text)
{
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

// The user behind a unique bus name, asked of the bus daemon.
std::optional<uid_t> SenderUser(GDBusConnection* connection, const char* sender)
{
    if (sender == nullptr)
        return std::nullopt;
    GError* error = nullptr;
    // Blocks for up to kBusCallTimeoutMs, and does so inside the observer's callback. A sender
    // that has already left the bus gives an error, and its notification is dropped.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetConnectionUnixUser", g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return static_cast<uid_t>(uid);
}

bool IsTrustedPoster(uid_t uid)
{
    if (uid == 0)
        return true;
    std::optional<UserAccount> console = ConsoleUser();
    // With no console user, only root passes.
    return console && console->uid == uid;
}

}  // namespace

// Owned by the subscription rather than by the observer: GIO's destroy callback deletes it. An
// empty `object` matches any object.
struct NotificationObserver::State {
    std::string name;
    std::string object;
    Handler handler;
};

bool PostDistributedNotification(const std::string& name, const std::string& object,
                                 const std::map<std::string, std::string>& userInfo)
{
    if (!IsUtf8(name) || !IsUtf8(object))
        return false;
    GVariantBuilder info;
    g_variant_builder_init(&info, G_VARIANT_TYPE("a{ss}"));
    for (const auto& [key, value] : userInfo) {
        if (!IsUtf8(key) || !IsUtf8(value)) {
            g_variant_builder_clear(&info);
            return false;
        }
        g_variant_builder_add(&info, "{ss}", key.c_str(), value.c_str());
    }
    // g_variant_new consumes the builder, so only the early return above has to clear it.
    GVariant* body = g_variant_new("(ssa{ss})", name.c_str(), object.c_str(), &info);
    // Turns the floating reference into one of our own; the emit would otherwise consume it, and
    // the unref on each path below would be one too many.
    g_variant_ref_sink(body);

    GDBusConnection* connection = SessionBus();
    if (connection == nullptr) {
        g_variant_unref(body);
        return false;
    }
    GError* error = nullptr;
    // The null destination makes this a broadcast. Success here means only that the message was
    // queued.
    bool ok = g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, kInterface, kMember, body, &error);
    g_clear_error(&error);
    g_variant_unref(body);
    // On the wire before the caller goes on (or exits).
    if (ok)
        ok = g_dbus_connection_flush_sync(connection, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(connection);
    return ok;
}

NotificationObserver::NotificationObserver(std::string name, std::string object, Handler handler)
{
    GDBusConnection* connection = SessionBus();
    // Returning here leaves `subscription_` at 0, which IsObserving reports as false. The name
    // must be UTF-8 because it goes into the bus match rule; the object is only compared locally.
    if (connection == nullptr || !IsUtf8(name)) {
        if (connection)
            g_object_unref(connection);
        return;
    }
    auto* state = new State{std::move(name), std::move(object), std::move(handler)};

    auto onSignal = [](GDBusConnection* conn, const gchar* sender, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
        auto* st = static_cast<State*>(data);
        // Any process can emit this signal with another body, and g_variant_get needs the type to
        // fit its format string.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{ss})")))
            return;
        const gchar* postedName = nullptr;
        const gchar* postedObject = nullptr;
        GVariantIter* iter = nullptr;
        // The "&" strings point into `parameters` and are copied into the note; the iterator is
        // ours to free.
        g_variant_get(parameters, "(&s&sa{ss})", &postedName, &postedObject, &iter);
        DistributedNotification note;
        note.name = postedName;
        note.object = postedObject;
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        while (g_variant_iter_next(iter, "{&s&s}", &key, &value))
            note.userInfo[key] = value;
        g_variant_iter_free(iter);
        if (note.name != st->name)
            return;
        // Both text filters run before SenderUser, so a signal nobody here wants costs no round
        // trip to the daemon.
        if (!st->object.empty() && note.object != st->object)
            return;
        // Anyone on the bus can emit; only root and the console user are heard.
        std::optional<uid_t> uid = SenderUser(conn, sender);
        if (!uid || !IsTrustedPoster(*uid))
            return;
        note.senderUid = *uid;
        // Calling an empty std::function would throw, here in the middle of GLib's dispatch.
        if (st->handler)
            st->handler(note);
    };

    // The name is passed as the first-argument filter, so the daemon need not send other
    // notifications. The last function frees the State once the subscription no longer uses it.
    subscription_ = g_dbus_connection_signal_subscribe(connection, nullptr, kInterface, kMember, kObjectPath,
                                                       state->name.c_str(), G_DBUS_SIGNAL_FLAGS_NONE, onSignal, state,
                                                       [](gpointer data) { delete static_cast<State*>(data); });
    if (subscription_ == 0) {
        g_object_unref(connection);
        return;
    }
    connection_ = connection;

    // The match rule goes out without a reply; a round trip behind it makes
    // sure the daemon has it before we return.
    GError* error = nullptr;
    // The answer itself is not used, and a failed call leaves the observer subscribed.
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, kBusCallTimeoutMs, nullptr, &error);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
}

NotificationObserver::~NotificationObserver()
{
    auto* connection = static_cast<GDBusConnection*>(connection_);
    if (connection == nullptr)
        return;
    // The State may be freed later, from the main context the observer was made on, so that
    // context has to run once more after this.
    g_dbus_connection_signal_unsubscribe(connection, subscription_);
    g_object_unref(connection);
}

void RunLoopFor(std::chrono::milliseconds duration)
{
    // A zero duration dispatches nothing, so it cannot be used to poll.
    if (duration.count() <= 0)
        return;
    GMainContext* context = g_main_context_ref_thread_default();
    if (!g_main_context_acquire(context)) {
        // Another thread runs this loop; just let the time pass.
        g_main_context_unref(context);
        std::this_thread::sleep_for(duration);
        return;
    }
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(duration.count()));
    g_source_set_callback(
        timer,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, context);
    // Each pass blocks until something is ready. A handler is not cut short: with 200 ms asked for
    // and a handler that takes 300 ms, the call returns only after the handler does.
    while (!expired)
        g_main_context_iteration(context, TRUE);
    // The timer holds a pointer to the local `expired`, so it must be gone before this function
    // returns.
    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_context_release(context);
    g_main_context_unref(context);
}

ThreadRunLoop::ThreadRunLoop() : context_(g_main_context_new())
{
    // Pushing also acquires the context for this thread, so the object must be destroyed on the
    // same thread, and nested ones in reverse order.
    g_main_context_push_thread_default(static_cast<GMainContext*>(context_));
}

ThreadRunLoop::~ThreadRunLoop()
{
    auto* context = static_cast<GMainContext*>(context_);
    // What is still queued (an observer's clean-up) runs before the loop goes.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace compat
