// The GTK window, loaded as a module by `cuadrix app`; it reaches the host only through
// WindowHost.
#include "host/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>

#include "core/failure.h"
#include "host/export_writer.h"

namespace cuadrix::host {

namespace {

// Must match both the shim's `handlers.cuadrix` lookup and the "::cuadrix" detail of the reply
// signal connected in buildWindow.
constexpr const char* kHandlerName = "cuadrix";
// Registered only during a self-test; the shim adds bridge.selftest only when this handler exists.
constexpr const char* kSelftestHandlerName = "cuadrixSelftest";
// Time after which onSelftestTimeout fails the run with exit code 1, unless the page has reported
// first.
constexpr unsigned kSelftestTimeoutSeconds = 90;

// Installed before any page script runs; the page sees promises, the host sees JSON text.
constexpr const char* kBridgeShim = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.cuadrix;
  if (!handler) return;
  const send = async (message) => {
    const reply = JSON.parse(await handler.postMessage(JSON.stringify(message)));
    if ("error" in reply) throw new Error(reply.error);
    return reply.ok;
  };
  const bridge = {
    host: (cmd, args) => send({ channel: "host", cmd, args: args === undefined ? null : args }),
    engine: (op, args) => send({ channel: "engine", op, args: args === undefined ? {} : args }),
    // An engine request whose text may be a change of an earlier one: a head, then the text.
    engineChanges: async (op, headers, text) => {
      const whole = await handler.postMessage("cuadrix-changes\n" + JSON.stringify({ op, headers }) + "\n" + text);
      const split = whole.indexOf("\n");
      if (split < 0) return { status: 500, headers: {}, text: whole };
      const head = JSON.parse(whole.slice(0, split));
      return { status: head.status, headers: head.headers, text: whole.slice(split + 1) };
    },
  };
  if (handlers.cuadrixSelftest) {
    bridge.selftest = (line, ok) => handlers.cuadrixSelftest.postMessage((ok ? "1 " : "0 ") + String(line));
  }
  Object.defineProperty(window, "cuadrix", { value: Object.freeze(bridge) });
})();)JS";

// The kind of self-test named in the environment ("1", "ui", "smoke", "save").
std::string_view selftestKind() {
    // An unset variable gives an empty view, so "save" never matches and buildWindow adds no
    // selftest query.
    const char* kind = std::getenv("CUADRIX_APP_SELFTEST");
    return kind ? kind : "";
}

// Declared ahead so GtkSaveDialog::show can schedule it.
gboolean answerForSelftest(gpointer);

// Shaped like any bridge reply with an "error" member, so the shim's send() rejects the page's
// promise with this sentence.
constexpr const char* kNoWorkerReply =
    R"({"error":"Cuadrix no pudo atender la solicitud: el sistema no permitió iniciar otra tarea. Cierra otros programas e inténtalo de nuevo."})";

class GtkSaveDialog;

// State shared by the main thread and the worker threads during one window run; it lives on
// cuadrix_window_main's stack.
struct App {
    explicit App(WindowHost& windowHost) : host(windowHost) {}

    WindowHost& host;
    // Set to null by the weak pointer once GTK destroys the window.
    GtkWindow* window = nullptr;
    bool selftest = false;
    // Set by the self-test callbacks and returned by cuadrix_window_main.
    std::atomic<int> exitCode{0};
    // Set once gtk_main returns; from then on show() answers every dialog as cancelled, so a
    // waiting worker is released.
    std::atomic<bool> closing{false};

    // Requests still running on worker threads; the store must outlive them.
    std::mutex mutex;
    std::condition_variable idle;
    // Counts requests from onBridgeMessage until deliverReply; guarded by mutex, and idle is
    // notified after each decrement.
    int inFlight = 0;
};

// The GTK file chooser, always shown from the main thread; worker threads wait for it.
class GtkSaveDialog final : public SaveDialog {
public:
    // Keeps a reference to the pointer, not to an App: the dialog is handed to host.start before
    // App exists, and app_ reads null until cuadrix_window_main sets it.
    explicit GtkSaveDialog(App*& app) : app_(app) {}

    std::optional<std::filesystem::path> choose(const SaveRequest& request) override {
        // On the main thread show runs directly; posting an idle and waiting would block the very
        // loop that has to run it.
        if (g_main_context_is_owner(g_main_context_default())) return show(request);
        // Lives on the calling worker's stack; it stays valid because future.get below blocks
        // until the idle callback has set the result.
        struct Call {
            GtkSaveDialog* self;
            const SaveRequest* request;
            std::promise<std::optional<std::filesystem::path>> result;
        } call{this, &request, {}};
        auto future = call.result.get_future();
        // The callback runs show on the main loop and carries any exception, such as the Failure
        // for a non-local choice, through the promise, so future.get rethrows it on the worker.
        g_idle_add(
            [](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                try {
                    c->result.set_value(c->self->show(*c->request));
                } catch (...) {
                    c->result.set_exception(std::current_exception());
                }
                return G_SOURCE_REMOVE;
            },
            &call);
        return future.get();
    }

private:
    std::optional<std::filesystem::path> show(const SaveRequest& request) {
        // After the window closed nobody can answer a dialog: treat it as cancelled.
        if (!app_ || app_->closing) return std::nullopt;
        // The chooser is parented to the window; a null window gives an unparented chooser.
        GtkFileChooserNative* native = gtk_file_chooser_native_new(request.title.c_str(), app_->window,
                                                                   GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        // Overwrite confirmation asks before an existing file is replaced, so a returned path may
        // name a file the user agreed to overwrite.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_current_name(chooser, request.suggestedName.c_str());
        if (request.startFolder) gtk_file_chooser_set_current_folder(chooser, request.startFolder->c_str());
        if (request.excelFilter) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, kExcelFilterName.c_str());
            gtk_file_filter_add_pattern(filter, ("*." + kExcelFilterExtension).c_str());
            gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
        // In the save self-test, answerForSelftest polls every 500 ms while the dialog's own loop
        // runs, until it finds the dialog and answers it.
        if (app_->selftest && selftestKind() == "save") g_timeout_add(500, answerForSelftest, nullptr);
        // Blocks here in a nested main loop until the chooser is answered.
        const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
        std::optional<std::filesystem::path> chosen;
        bool remote = false;
        if (response == GTK_RESPONSE_ACCEPT) {
            // An accepted choice with no local filename, such as a remote location, is turned into
            // a Failure below.
            if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
                chosen = std::filesystem::path(name);
                g_free(name);
            } else {
                remote = true;
            }
        }
        // Released before the throw so the Failure path still frees the chooser.
        g_object_unref(native);
        if (remote) throw core::Failure("El lugar elegido no es una carpeta local; elige una carpeta de este equipo.");
        return chosen;
    }

    App*& app_;
};

// The save self-test answers the file chooser as a user would: it reports what the dialog
// offers (name, folder, filter) and accepts, or cancels when the suggested name says so.
// Without a desktop portal the native chooser is a GtkFileChooserDialog of this process.
gboolean answerForSelftest(gpointer) {
    // The widgets in the list carry no extra reference, so only the list itself is freed below.
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* dialog = nullptr;
    for (GList* item = windows; item && !dialog; item = item->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            dialog = GTK_WIDGET(item->data);
    g_list_free(windows);
    // Continuing keeps the 500 ms timeout polling until the chooser is visible.
    if (!dialog) return G_SOURCE_CONTINUE;  // not shown yet
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gchar* name = gtk_file_chooser_get_current_name(chooser);
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
    const std::string suggested = name ? name : "";
    // One stdout line is the test's trace of what the dialog offers; a missing name, folder or
    // filter prints as empty.
    std::cout << "dialog name=" << suggested << " folder=" << (folder ? folder : "")
              << " filter=" << (filter && gtk_file_filter_get_name(filter) ? gtk_file_filter_get_name(filter) : "")
              << std::endl;
    g_free(name);
    g_free(folder);
    // A suggested name such as "Cancelar.xlsx" yields GTK_RESPONSE_CANCEL, so show returns
    // nullopt; any other name is accepted.
    gtk_dialog_response(GTK_DIALOG(dialog), suggested.starts_with("Cancelar") ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
}

// The page's report: "1 line" or "0 line". Prints the line and closes the window.
void onSelftestMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    App* app = static_cast<App*>(data);
    gchar* raw = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    const std::string text = raw ? raw : "";
    g_free(raw);
    // Drops the "1 " or "0 " prefix; a message of two characters or fewer is printed whole.
    std::cout << (text.size() > 2 ? text.substr(2) : text) << std::endl;
    // Only a "1 " prefix passes; anything else, including an empty message, exits with 1, and
    // quitting ends the run.
    app->exitCode = text.starts_with("1 ") ? 0 : 1;
    gtk_main_quit();
}

// Holds one reference on the reply and one on the JavaScript context, taken in onBridgeMessage and
// released in deliverReply; text is filled on the worker thread.
struct PendingReply {
    App* app;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string text;
};

// Back on the main thread: JavaScriptCore values may only be made there.
gboolean deliverReply(gpointer data) {
    // Takes ownership of the record allocated in onBridgeMessage and deletes it on return.
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    JSCValue* value = jsc_value_new_string(pending->context, pending->text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending->reply);
    g_object_unref(pending->context);
    {
        std::lock_guard lock(pending->app->mutex);
        // Decremented only after the reply is returned, so the shutdown loop sees zero only when
        // every page promise has its answer.
        --pending->app->inFlight;
    }
    pending->app->idle.notify_all();
    return G_SOURCE_REMOVE;
}

// Every request runs on its own worker thread so that imports, exports and dialogs never
// hold up the window.
gboolean onBridgeMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    App* app = static_cast<App*>(data);
    // Text from the shim (JSON, or the "cuadrix-changes" framed request) arrives as a string; any
    // other value is serialized to JSON so host.answer always gets text.
    gchar* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    std::string text = raw ? raw : "null";
    g_free(raw);
    // The references let the reply and context outlive this signal handler while the worker runs.
    auto* pending = new PendingReply{app, webkit_script_message_reply_ref(reply),
                                     JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {}};
    {
        std::lock_guard lock(app->mutex);
        // Counted before the thread exists, so shutdown cannot miss a request that is just
        // starting.
        ++app->inFlight;
    }
    try {
        std::thread([pending, text = std::move(text)] {
            // host.answer runs off the main thread; the text returns through g_idle_add because
            // only the main thread may build the JavaScript value.
            pending->text = pending->app->host.answer(text);
            g_idle_add(deliverReply, pending);
        }).detach();
    } catch (const std::exception& e) {
        // An exception must not cross GTK's C frames: the page gets its answer from here.
        app->host.diagnostic(e.what());
        pending->text = kNoWorkerReply;
        // Called directly on the main thread; it also releases the references and decrements
        // inFlight, so the count stays balanced.
        deliverReply(pending);
    }
    // TRUE tells WebKit the reply will come later through the reply object.
    return TRUE;
}

// The headers given here replace the response's own, so the type goes in them too.
void setHeaders(WebKitURISchemeResponse* response, const std::string& mime) {
    // Every served response, the 404 included, carries the window's content security policy,
    // nosniff and no-store.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", windowContentSecurityPolicy().c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
}

void finishWith(WebKitURISchemeRequest* request, std::string_view bytes, const std::string& mime, int status) {
    // A null destroy notify means the stream neither copies nor frees bytes, so they must stay
    // valid while WebKit reads them.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    setHeaders(response, mime);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// cuadrix://app/<file>: the embedded front end, nothing else.
void serveAppScheme(WebKitURISchemeRequest* request, gpointer data) {
    WindowHost& host = *static_cast<WindowHost*>(data);
    // For example prefix + "index.html?x=1#top" gives the path "index.html", and the bare prefix
    // gives "index.html" as well.
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string prefix = std::string(kAppOrigin) + "/";
    std::string_view bytes;
    std::string mime;
    bool found = false;
    if (uri.starts_with(prefix)) {
        std::string_view path = uri.substr(prefix.size());
        path = path.substr(0, path.find_first_of("?#"));
        // bytes and mime are used only when host.file returns true; anything else, or an address
        // outside the prefix, gets the 404.
        found = host.file(path.empty() ? std::string_view("index.html") : path, bytes, mime);
    }
    if (!found) {
        static constexpr std::string_view kNotFound = "No existe ese recurso en Cuadrix.";
        finishWith(request, kNotFound, "text/plain; charset=utf-8", 404);
        return;
    }
    finishWith(request, bytes, mime, 200);
}

// The window only ever shows its own pages; other addresses are not followed.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Other decisions, such as responses, return FALSE so WebKit's default handling applies.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The origin without the trailing slash counts as foreign.
    const bool own = uri && std::string_view(uri).starts_with(std::string(kAppOrigin) + "/");
    // Only own navigations in this view go ahead; requests for a new window are ignored even for
    // own pages.
    if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    static_cast<WindowHost*>(data)->diagnostic(std::string("no se pudo cargar ") + (uri ? uri : "") + ": " +
                                               (error ? error->message : ""));
    // FALSE leaves WebKit's own handling of the failure in place after the diagnostic.
    return FALSE;
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    // Only reported; the view is left as it is.
    static_cast<WindowHost*>(data)->diagnostic(
        std::string("el proceso de la página terminó inesperadamente (") +
        (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "sin memoria" : "fallo") + ")");
}

gboolean onSelftestTimeout(gpointer data) {
    std::cout << "selftest: la página no respondió a tiempo" << std::endl;
    static_cast<App*>(data)->exitCode = 1;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

GtkWindow* buildWindow(App& app) {
    // A private web context confines the scheme handler and its security flags to this view.
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, kAppScheme, serveAppScheme, &app.host, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marking the scheme secure and CORS-enabled lets pages served from it run as a secure context
    // and fetch their own resources.
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The reply-capable handler is what makes postMessage return the promise the shim awaits.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::cuadrix", G_CALLBACK(onBridgeMessage), &app);
    if (app.selftest) {
        // Self-test reports need no answer, so a plain handler is enough.
        webkit_user_content_manager_register_script_message_handler(content, kSelftestHandlerName);
        g_signal_connect(content, "script-message-received::cuadrixSelftest", G_CALLBACK(onSelftestMessage), &app);
    }
    // Injected into the top frame at document start, so window.cuadrix exists before any page
    // script runs.
    WebKitUserScript* script = webkit_user_script_new(kBridgeShim, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    GtkWidget* view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view holds its own references to both, so the local ones are dropped.
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), nullptr);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), &app.host);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &app.host);
    // A self-test runs unattended: the page's console is its only trace.
    if (app.selftest)
        webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                                  TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
    GdkGeometry minimum{};
    minimum.min_width = kWindowMinWidth;
    minimum.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                         // The level check makes a destroy after gtk_main has returned, as in the
                         // final cleanup, quit nothing.
                         if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     nullptr);

    // A self-test names its kind in the address ("1": the store round trip, "ui": the screens).
    std::string address = std::string(kAppOrigin) + "/index.html";
    if (app.selftest) {
        const std::string_view name = selftestKind();
        // Only lowercase letters and digits, up to 16 characters, reach the address, so nothing
        // needs escaping; "smoke" gives "?selftest=smoke", while "UI" adds no query.
        const bool plain = !name.empty() && name.size() <= 16 &&
                           name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
        if (plain) address += "?selftest=" + std::string(name);
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());
    gtk_widget_show_all(window);
    return GTK_WINDOW(window);
}

}  // namespace

}  // namespace cuadrix::host

// Exported unmangled so the host can find it in the loaded module. It returns 1 when start-up
// fails, otherwise the exit code recorded by the self-test callbacks (0 for a plain run).
extern "C" __attribute__((visibility("default"))) int cuadrix_window_main(cuadrix::host::WindowHost& host,
                                                                          bool selftest) {
    using namespace cuadrix::host;
    // While null, any save dialog asked for during host.start is answered as cancelled.
    App* appPointer = nullptr;
    GtkSaveDialog dialog(appPointer);
    // The host's start-up throws only Failures with the user's sentence.
    try {
        if (!gtk_init_check(nullptr, nullptr))
            throw cuadrix::core::Failure("No se pudo abrir la pantalla: GTK no encontró un servidor gráfico.");
        host.start(dialog);
    } catch (const cuadrix::core::Failure& failure) {
        std::cerr << kStartupFailed << ' ' << failure.what() << std::endl;
        return 1;
    } catch (...) {
        // The unknown exception goes to the diagnostic; the user sees only kStartupFailed.
        host.diagnostic("the start-up stopped with an exception that is not a Failure");
        std::cerr << kStartupFailed << std::endl;
        return 1;
    }
    // Must outlive every worker that reaches it through PendingReply; the drain loop below keeps
    // that true.
    App app(host);
    appPointer = &app;
    app.selftest = selftest;
    app.window = buildWindow(app);
    // Closing the window frees it; the pointer then reads null.
    g_object_add_weak_pointer(G_OBJECT(app.window), reinterpret_cast<gpointer*>(&app.window));
    if (app.selftest) g_timeout_add_seconds(kSelftestTimeoutSeconds, onSelftestTimeout, &app);

    gtk_main();

    // Requests still running use the store; let them finish and deliver their replies.
    app.closing = true;
    // Alternates between waiting up to 20 ms for inFlight to reach zero and running pending
    // main-context events without blocking. The lock is released first because deliverReply takes
    // it, and the dialog idles must run there.
    for (;;) {
        {
            std::unique_lock lock(app.mutex);
            if (app.idle.wait_for(lock, std::chrono::milliseconds(20), [&] { return app.inFlight == 0; })) break;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    // The window still exists when a self-test or timeout quit the loop; a window closed by the
    // user has already nulled this pointer.
    if (app.window) gtk_widget_destroy(GTK_WIDGET(app.window));
    return app.exitCode;
}

// Keeps the exported signature identical to the WindowMain type the host loads.
static_assert(std::is_same_v<decltype(&cuadrix_window_main), cuadrix::host::WindowMain>);
