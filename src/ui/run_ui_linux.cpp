// The window face on Linux: a GTK 3 window with a WebKitGTK web view that
// shows the built-in page. The page's six functions are injected as a user
// script before the page's own script; each call is posted to a script
// message handler, run on a worker (CallLanes: status polls on a lane of
// their own, the other operations one at a time in order), and its promise
// settled back on the GTK main thread by a script that the host runs in the
// page. No GTK or WebKit call is made off the main thread, so the window
// keeps repainting and polling while a Stop uploads.
//
// PATHVIGIL_FACE=browser, or a GTK that cannot start on a display, hands
// the run to the browser face instead.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "base/version.h"
#include "share/upload.h"
#include "base/timefmt.h"
#include "ui/bindings.h"
#include "ui/browser_face.h"
#include "ui/call_lanes.h"
#include "ui/controller.h"
#include "ui/host_script.h"
#include "ui/page.h"
#include "ui/run_ui.h"

namespace pv {

namespace {

constexpr int kWidth = 680;   // px, client area
constexpr int kHeight = 760;  // px
// The page's address: a reserved name that never resolves, so no real site
// can ever stand behind it.
constexpr const char* kBaseURI = "https://pathvigil.invalid/";
constexpr const char* kHandler = "pathvigil";
constexpr const char* kNoWindow = kNoWindowError;

struct Host {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<CallLanes> lanes;
  // Settlements posted to the main loop and not yet run; the host stays
  // until they have all run.
  std::atomic<int> posted{0};
  bool closing = false;
  // Test seam: when PATHVIGIL_TRACE_CALLS names a file, one line per settled
  // call ("HH:MM:SS name ok|error") is appended to it on the main thread.
  std::FILE* trace = nullptr;
};

struct Settlement {
  Host* host = nullptr;
  int64_t id = 0;
  std::string name;
  bool ok = false;
  std::string text;
};

std::string WithoutFragment(const char* uri) {
  std::string s = uri ? uri : "";
  auto hash = s.find('#');
  if (hash != std::string::npos) s.resize(hash);
  return s;
}

// Runs on the main thread: settles one call's promise in the page.
gboolean SettleOnMain(gpointer data) {
  std::unique_ptr<Settlement> s(static_cast<Settlement*>(data));
  Host* host = s->host;
  if (!host->closing) {
    std::string js = "window.__pvSettle(" + std::to_string(s->id) + ", " + (s->ok ? "true" : "false") + ", " +
                     DumpJSON(nlohmann::json(s->text)) + ");";
    webkit_web_view_evaluate_javascript(host->view, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (host->trace) {
      std::fprintf(host->trace, "%s %s %s\n", FormatClock(Now()).c_str(), s->name.c_str(), s->ok ? "ok" : "error");
      std::fflush(host->trace);
    }
  }
  host->posted.fetch_sub(1);
  return G_SOURCE_REMOVE;
}

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* host = static_cast<Host*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::optional<BoundCall> call = DecodeBoundCall(text);
  g_free(text);
  if (!call) return;
  if (host->closing || !host->lanes) return;
  int64_t id = call->id;
  std::string name = call->name;
  host->lanes->Submit(name, std::move(call->args), [host, id, name](bool ok, std::string text) {
    // On the lane's thread: only hand the answer to the main loop.
    host->posted.fetch_add(1);
    g_idle_add(SettleOnMain, new Settlement{host, id, name, ok, std::move(text)});
  });
}

// Only the built-in page may be shown: every other navigation (a link, a
// script setting location, a new window) is refused, so no other page ever
// sees the bound functions.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      WithoutFragment(webkit_uri_request_get_uri(request)) == kBaseURI) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no context menu
}

gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  gtk_widget_grab_focus(GTK_WIDGET(static_cast<Host*>(data)->view));
  return FALSE;
}

// Closing hides the window and ends the main loop; a run still going is
// stopped (report, upload, clipboard) after that, and only then is the
// window destroyed.
gboolean OnDelete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->closing) {
    host->closing = true;
    gtk_widget_hide(window);
    gtk_main_quit();
  }
  return TRUE;
}

}  // namespace

Status RunUi(const Options& options) {
  if (GetEnv("PATHVIGIL_FACE") == "browser") return RunBrowserFace(options);
  if (GetEnv("DISPLAY").empty() && GetEnv("WAYLAND_DISPLAY").empty()) return Fail(kNoWindow);
  // A display that GTK cannot use may still show a browser window.
  if (!gtk_init_check(nullptr, nullptr)) return RunBrowserFace(options);

  UiController controller(NormalizeOptions(options));
  Host host;
  host.lanes = std::make_unique<CallLanes>(controller);
  std::string tracePath = GetEnv("PATHVIGIL_TRACE_CALLS");
  if (!tracePath.empty()) host.trace = std::fopen(tracePath.c_str(), "a");

  // Nothing of the web view's own (cache, storage) is kept on disk: the page
  // is built in and needs none of it.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string post = std::string("(id, name, args) => window.webkit.messageHandlers.") + kHandler +
                     ".postMessage(JSON.stringify({ id, name, args }))";
  std::string script = HostScript(post, ShareHost(), "Desktop/pathvigil-reports");
  const char* allow[] = {"https://pathvigil.invalid/*", nullptr};
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
  g_signal_connect(content, (std::string("script-message-received::") + kHandler).c_str(),
                   G_CALLBACK(OnScriptMessage), &host);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(context);
  g_object_unref(content);
  host.view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), &host);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), &host);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  host.window = window;
  std::string title = std::string("Tessivane Pathvigil v") + kVersion;
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), &host);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), &host);

  std::string_view page = PageHTML();
  std::string html(page);
  webkit_web_view_load_html(view, html.c_str(), kBaseURI);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  gtk_main();

  // Calls not started yet are dropped; one that runs (a Stop that uploads)
  // finishes while the window is already hidden. Then no lane thread is left.
  host.closing = true;
  host.lanes.reset();
  if (controller.Monitoring()) (void)controller.Stop();

  // Settlements the lanes posted still hold the host: run them (they do
  // nothing now) before it goes.
  while (host.posted.load() > 0) g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(window);
  // Let the destruction run its course before the controller goes.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  if (host.trace) std::fclose(host.trace);
  return {};
}

}  // namespace pv
