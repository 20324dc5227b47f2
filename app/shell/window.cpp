#include "app/shell/window.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zuvod::shell {

namespace {

constexpr const char* kTitle = "zuvod";
constexpr int kWidth = 1440;
constexpr int kHeight = 920;
constexpr int kMinWidth = 1100;
constexpr int kMinHeight = 720;
constexpr const char* kMessageHandler = "zuvodWindow";

// The window buttons sit over the page, in the strip at the top of its side
// bar that the page keeps free for them; the page's top-right corner holds
// its own controls, so the buttons go left whatever the desktop's layout.
constexpr int kButtonStrip = 38;
constexpr const char* kButtonLayout = "close,minimize,maximize:";
constexpr const char* kButtonBarClass = "zuvod-window-buttons";
constexpr const char* kButtonBarCss = R"css(
headerbar.zuvod-window-buttons {
  background: none;
  border: none;
  box-shadow: none;
  min-height: 38px;
  margin: 0;
  padding: 0 8px;
}
)css";

// Injected into the top frame before the page's own scripts. A press must hit
// the marked element itself, so buttons and fields inside a drag bar keep
// working; the message handler re-checks that the button is still down.
constexpr const char* kDragRegionScript = R"js((() => {
  const post = (message) => {
    try { window.webkit.messageHandlers.zuvodWindow.postMessage(message); } catch (_) {}
  };
  const interactiveRoles = /^(button|link|checkbox|radio|switch|tab|menuitem|menuitemcheckbox|menuitemradio|option|slider|spinbutton|textbox|combobox|searchbox|treeitem|gridcell)$/;
  const clickable = (el) =>
    el.matches('button, a[href], input, select, textarea, label, summary, [contenteditable=""], [contenteditable="true"]') ||
    interactiveRoles.test(el.getAttribute('role') || '');
  document.addEventListener('mousedown', (event) => {
    const el = event.target;
    if (event.button !== 0 || !(el instanceof Element)) return;
    if (!el.hasAttribute('data-drag-region') || clickable(el)) return;
    event.preventDefault();
    post(event.detail === 2 ? { maximize: true } : { drag: true });
  }, true);
})();)js";

}  // namespace

// Mutex-guarded fields may be touched from any thread; the rest belongs to
// the main thread.
struct WindowControl::Shared {
  std::mutex mutex;
  bool ended = false;
  std::optional<int> exit_code;

  GtkWidget* window = nullptr;
  bool closing = false;  // quit() asked: close without asking the program
  // The file dialogs open now (main thread), answered "cancelled" when the
  // window ends before they do.
  std::vector<std::shared_ptr<struct DialogRun>> dialogs;
};

namespace {

using Shared = WindowControl::Shared;

struct Posted {
  std::shared_ptr<Shared> shared;
  std::function<void()> fn;
};

gboolean run_posted(gpointer data) {
  auto* posted = static_cast<Posted*>(data);
  bool ended = false;
  {
    std::lock_guard lock(posted->shared->mutex);
    ended = posted->shared->ended;
  }
  if (!ended && posted->fn) posted->fn();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<Posted*>(data); }

// The last left press on the page, so that a drag message (which arrives
// after the press, through the page) can start the move where it began.
struct Press {
  bool down = false;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

struct Ui;

// Whether the page answers: the window's own asks (see on_ask_time). Shared
// with the asks under way, whose answers may come after the window is gone.
struct Liveness {
  Ui* ui = nullptr;  // null once the window is gone
  // Asks only go to a page that its engine has begun to show: an engine
  // still starting (on a loaded machine, for many seconds) is not hung.
  bool committed = false;
  std::uint64_t asks = 0;     // sent so far; numbers the asks
  std::uint64_t waiting = 0;  // the ask not answered yet, 0 for none
  page_engine::Ends::Clock::time_point asked_at;
};

struct Ui {
  const WindowOptions* options = nullptr;
  std::shared_ptr<Shared> shared;
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  // Holds the view and, once the page's engine ended too often, the notice
  // shown in its place.
  GtkWidget* pages = nullptr;
  page_engine::Ends engine_ends;
  // Laid over the page while it does not answer.
  GtkWidget* silent = nullptr;
  std::shared_ptr<Liveness> liveness = std::make_shared<Liveness>();
  guint ask_timer = 0;
  // The window's own question before closing, while it is open.
  GtkWidget* question = nullptr;
  Press press;
  GCancellable* cancellable = nullptr;  // the portal conversation
  GDBusConnection* bus = nullptr;
  guint setting_subscription = 0;
  std::optional<gboolean> gtk_prefers_dark;  // the GTK setting before the portal spoke
};

// ---- closing and focus ----

bool page_cannot_ask(Ui* ui);
void ask_before_closing(Ui* ui);

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->shared->closing) return FALSE;
  if (!ui->options->on_close_requested || ui->options->on_close_requested()) return FALSE;
  // Refused: the program has told the page, which asks the user; a page
  // whose engine is gone or hung cannot, and the window asks instead.
  if (page_cannot_ask(ui)) ask_before_closing(ui);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  ui->shared->window = nullptr;
  ui->window = nullptr;
  ui->view = nullptr;
  ui->pages = nullptr;
  ui->silent = nullptr;
  if (gtk_main_level() > 0) gtk_main_quit();
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->options->on_focus) ui->options->on_focus();
  return FALSE;
}

// ---- drag regions ----

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) {
    ui->press = Press{true, event->x_root, event->y_root, event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (event->button == GDK_BUTTON_PRIMARY) ui->press.down = false;
  return FALSE;
}

bool flag_set(JSCValue* message, const char* name) {
  if (!jsc_value_is_object(message)) return false;
  JSCValue* value = jsc_value_object_get_property(message, name);
  const bool set = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  return set;
}

void toggle_maximize(GtkWindow* window) {
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else {
    gtk_window_maximize(window);
  }
}

void on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->window == nullptr) return;
  JSCValue* message = webkit_javascript_result_get_js_value(result);
  if (flag_set(message, "maximize")) {
    ui->press.down = false;
    toggle_maximize(GTK_WINDOW(ui->window));
  } else if (flag_set(message, "drag") && ui->press.down) {
    // A move started after the release would leave the window stuck to the
    // pointer, hence the check on press.down.
    ui->press.down = false;
    gtk_window_begin_move_drag(GTK_WINDOW(ui->window), GDK_BUTTON_PRIMARY,
                               static_cast<gint>(ui->press.x_root), static_cast<gint>(ui->press.y_root),
                               ui->press.time);
  }
}

// ---- navigation ----

void open_outside(Ui* ui, const char* uri) {
  if (uri == nullptr || !window_rules::opens_outside(uri)) return;
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(ui->window ? GTK_WINDOW(ui->window) : nullptr, uri, GDK_CURRENT_TIME, &error)) {
    std::fprintf(stderr, "window: could not open a link outside: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses keep WebKit's handling
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool inside = uri != nullptr && window_rules::same_origin(uri, ui->options->url);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && inside) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // The view shows only the page's own origin and never opens a second
  // window; a link the user followed elsewhere goes to the desktop.
  webkit_policy_decision_ignore(decision);
  if (!inside && webkit_navigation_action_is_user_gesture(action)) open_outside(ui, uri);
  return TRUE;
}

// ---- the key cookie, then the page ----

struct PendingLoad {
  std::shared_ptr<Shared> shared;
  WebKitWebView* view;  // referenced
  std::string url;
};

void on_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto* load = static_cast<PendingLoad*>(data);
  GError* error = nullptr;
  if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error)) {
    std::fprintf(stderr, "window: could not set the key cookie: %s\n", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  if (!load->shared->closing && load->shared->window != nullptr) {
    webkit_web_view_load_uri(load->view, load->url.c_str());
  }
  g_object_unref(load->view);
  delete load;
}

void load_page(Ui* ui) {
  auto* view = WEBKIT_WEB_VIEW(ui->view);
  const auto& cookie = ui->options->cookie;
  if (!cookie) {
    webkit_web_view_load_uri(view, ui->options->url.c_str());
    return;
  }
  WebKitWebsiteDataManager* data = webkit_web_view_get_website_data_manager(view);
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data);
  // A host-only session cookie: no leading dot in the domain, no max-age.
  SoupCookie* soup = soup_cookie_new(cookie->name.c_str(), cookie->value.c_str(), cookie->host.c_str(), "/", -1);
  soup_cookie_set_http_only(soup, TRUE);
  soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
  auto* pending = new PendingLoad{ui->shared, WEBKIT_WEB_VIEW(g_object_ref(view)), ui->options->url};
  webkit_cookie_manager_add_cookie(cookies, soup, nullptr, on_cookie_added, pending);
  soup_cookie_free(soup);
}

// ---- when the page's engine ends ----
// The view keeps drawing the last picture of a page whose engine is gone,
// and WebKit starts no new engine by itself: without a load the window would
// show readings that no longer move and ignore every click.

constexpr const char* kPageChild = "page";
constexpr const char* kNoticeChild = "stopped";

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "ended";
}

void show_page(Ui* ui) {
  if (ui->pages != nullptr) gtk_stack_set_visible_child_name(GTK_STACK(ui->pages), kPageChild);
}

bool stopped_shown(Ui* ui) {
  return ui->pages != nullptr && g_strcmp0(gtk_stack_get_visible_child_name(GTK_STACK(ui->pages)), kNoticeChild) == 0;
}

bool silent_shown(Ui* ui) { return ui->silent != nullptr && gtk_widget_get_visible(ui->silent); }

// The roaster's keys (Space, Y, F, D, the arrows) work only while the view
// holds the window's focus. A notice's button clicked keeps it, hidden or
// not, and hiding it leaves the window with no focus at all: without this
// the keys would do nothing until the roaster clicked into the page.
void give_page_focus(Ui* ui) {
  if (ui->window == nullptr || ui->view == nullptr) return;
  if (gtk_window_get_focus(GTK_WINDOW(ui->window)) != ui->view) gtk_widget_grab_focus(ui->view);
}

void show_silent(Ui* ui, bool shown) {
  if (ui->silent == nullptr || shown == silent_shown(ui)) return;
  if (shown) {
    gtk_widget_show(ui->silent);
  } else {
    gtk_widget_hide(ui->silent);
    give_page_focus(ui);
  }
}

// The engine asked is gone, and the page with it: no answer is waited for.
void forget_asks(Ui* ui) {
  ui->liveness->committed = false;
  ui->liveness->waiting = 0;
  show_silent(ui, false);
}

void on_engine_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->shared->closing || ui->window == nullptr) return;
  forget_asks(ui);
  const bool again = ui->engine_ends.reload_after(page_engine::Ends::Clock::now());
  std::fprintf(stderr, "window: the page's engine %s; %s\n", reason_text(reason),
               again ? "loading the page again" : "it ended too often, the page is not loaded again");
  if (!again) {
    gtk_stack_set_visible_child_name(GTK_STACK(ui->pages), kNoticeChild);
    return;
  }
  load_page(ui);
}

void on_try_again(GtkButton*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->shared->closing || ui->window == nullptr) return;
  ui->engine_ends.forget();
  show_page(ui);
  give_page_focus(ui);
  load_page(ui);
}

std::string desktop_language() { return window_language::tag_of_locale(window_language::messages_locale()); }

// A notice: what happened and a button that loads the page again.
GtkWidget* make_notice(Ui* ui, const page_engine::Notice& notice, GCallback clicked) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 18);
  gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  GtkWidget* label = gtk_label_new(notice.text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  GtkWidget* button = gtk_button_new_with_label(notice.button.c_str());
  gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
  g_signal_connect(button, "clicked", clicked, ui);
  gtk_container_add(GTK_CONTAINER(box), label);
  gtk_container_add(GTK_CONTAINER(box), button);
  return box;
}

GtkWidget* make_pages(Ui* ui) {
  GtkWidget* pages = gtk_stack_new();
  gtk_stack_add_named(GTK_STACK(pages), ui->view, kPageChild);
  gtk_stack_add_named(GTK_STACK(pages), make_notice(ui, page_engine::stopped_notice(desktop_language()),
                                                    G_CALLBACK(on_try_again)),
                      kNoticeChild);
  return pages;
}

// ---- when the page's engine hangs ----
// A stopped or stuck engine neither ends nor draws: the view goes on showing
// its last picture, readings that no longer move. WebKit tells of a hang
// only around input it sent; the window asks the page itself, a script of
// nothing run in it, which only an engine free to run scripts answers.

constexpr const char* kSilentClass = "zuvod-page-silent";
constexpr const char* kSilentCss = R"css(
box.zuvod-page-silent {
  background-color: @theme_bg_color;
  border: 1px solid @borders;
  border-radius: 8px;
  padding: 24px 32px;
  box-shadow: 0 4px 16px rgba(0, 0, 0, 0.35);
}
)css";

struct Ask {
  std::shared_ptr<Liveness> liveness;
  std::uint64_t number;
};

void on_answer(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ask> ask(static_cast<Ask*>(data));
  // A failed script answers too: the engine ran it.
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  Liveness& liveness = *ask->liveness;
  if (liveness.ui == nullptr || liveness.waiting != ask->number) return;
  liveness.waiting = 0;
  if (silent_shown(liveness.ui)) std::fprintf(stderr, "window: the page answers again\n");
  show_silent(liveness.ui, false);
}

gboolean on_ask_time(gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  Liveness& liveness = *ui->liveness;
  if (ui->window == nullptr || ui->shared->closing || !liveness.committed || stopped_shown(ui)) {
    return G_SOURCE_CONTINUE;
  }
  const auto now = page_engine::Ends::Clock::now();
  if (liveness.waiting != 0) {
    if (now - liveness.asked_at >= page_engine::kSilentAfter && !silent_shown(ui)) {
      std::fprintf(stderr, "window: the page does not answer; saying so over it\n");
      show_silent(ui, true);
    }
    return G_SOURCE_CONTINUE;
  }
  liveness.waiting = ++liveness.asks;
  liveness.asked_at = now;
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(ui->view), "0", -1, nullptr, nullptr, nullptr, on_answer,
                                      new Ask{ui->liveness, liveness.waiting});
  return G_SOURCE_CONTINUE;
}

// Every load the window makes (the first, one after an engine ended, one the
// roaster asked for on a notice) leaves the page with the keyboard.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) ui->liveness->committed = true;
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) give_page_focus(ui);
}

// A new load would wait on the hung engine like everything else: the engine
// is ended, and its end loads the page again (on_engine_ended), counted
// afresh as the user asked for it.
void on_load_anew(GtkButton*, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  if (ui->shared->closing || ui->window == nullptr) return;
  ui->engine_ends.forget();
  forget_asks(ui);
  webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(ui->view));
}

// Gives the widget a class of its own and the style sheet that dresses it.
void style_with(GtkWidget* widget, const char* css_class, const char* css_text) {
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  gtk_style_context_add_class(style, css_class);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, css_text, -1, nullptr);
  gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

GtkWidget* make_silent_notice(Ui* ui) {
  GtkWidget* box = make_notice(ui, page_engine::silent_notice(desktop_language()), G_CALLBACK(on_load_anew));
  style_with(box, kSilentClass, kSilentCss);
  // Shown only while the page does not answer.
  gtk_widget_show_all(box);
  gtk_widget_hide(box);
  gtk_widget_set_no_show_all(box, TRUE);
  return box;
}

void start_asking(Ui* ui) {
  ui->liveness->ui = ui;
  g_signal_connect(ui->view, "load-changed", G_CALLBACK(on_load_changed), ui);
  ui->ask_timer = g_timeout_add_seconds(static_cast<guint>(page_engine::kAskEvery.count()), on_ask_time, ui);
}

// Answers still under way find no window.
void stop_asking(Ui* ui) {
  if (ui->ask_timer != 0) g_source_remove(ui->ask_timer);
  ui->ask_timer = 0;
  ui->liveness->ui = nullptr;
}

// ---- closing while the page cannot ask ----

void close_now(const std::shared_ptr<Shared>& shared);

bool page_cannot_ask(Ui* ui) { return stopped_shown(ui) || silent_shown(ui); }

void on_question_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* ui = static_cast<Ui*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response != GTK_RESPONSE_ACCEPT || ui->shared->closing || ui->window == nullptr) return;
  // The program quits as the page's confirmation would (keeping the roast
  // to resume), which closes the window.
  if (ui->options->on_close_confirmed) {
    ui->options->on_close_confirmed();
  } else {
    close_now(ui->shared);
  }
}

// The page's question, with "keep roasting" as the answer an Enter gives.
// Not run modally: the loop goes on (the page may answer again meanwhile).
void ask_before_closing(Ui* ui) {
  if (ui->question != nullptr) {
    gtk_window_present(GTK_WINDOW(ui->question));
    return;
  }
  const page_engine::CloseQuestion question = page_engine::close_question(desktop_language());
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(ui->window),
                                             static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.text.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question.stay.c_str(), GTK_RESPONSE_CANCEL);
  GtkWidget* quit = gtk_dialog_add_button(GTK_DIALOG(dialog), question.quit.c_str(), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(quit), "destructive-action");
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  g_signal_connect(dialog, "response", G_CALLBACK(on_question_answered), ui);
  g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &ui->question);
  ui->question = dialog;
  gtk_widget_show(dialog);
}

// ---- the desktop's dark/light preference ----
// GTK 3 does not read the desktop portal's colour scheme itself; WebKit's
// prefers-color-scheme follows GTK's prefer-dark setting, so the portal's
// answer is passed on to that setting.

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalSettings = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";

void apply_color_scheme(Ui* ui, GVariant* value) {
  GVariant* inner = g_variant_ref(value);
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* next = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = next;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!ui->gtk_prefers_dark) {
      gboolean before = FALSE;
      g_object_get(settings, "gtk-application-prefer-dark-theme", &before, nullptr);
      ui->gtk_prefers_dark = before;
    }
    // 1 dark, 2 light, 0 no preference (GTK's own setting then holds).
    const guint32 scheme = g_variant_get_uint32(inner);
    const gboolean dark = scheme == 1 ? TRUE : scheme == 2 ? FALSE : *ui->gtk_prefers_dark;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
  }
  g_variant_unref(inner);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
  const gchar* space = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  if (g_strcmp0(space, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) {
    apply_color_scheme(static_cast<Ui*>(data), value);
  }
  g_variant_unref(value);
}

void on_scheme_read(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    g_clear_error(&error);  // no portal (or cancelled): GTK's own setting holds
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_color_scheme(static_cast<Ui*>(data), value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_clear_error(&error);  // also when cancelled: data may be gone then
    return;
  }
  auto* ui = static_cast<Ui*>(data);
  ui->bus = bus;
  ui->setting_subscription = g_dbus_connection_signal_subscribe(
      bus, kPortalName, kPortalSettings, "SettingChanged", kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      on_setting_changed, ui, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kPortalSettings, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, ui->cancellable, on_scheme_read, ui);
}

// Only an existing session bus: GIO would otherwise autolaunch a bus daemon
// that outlives the program.
bool session_bus_present() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool present = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return present;
}

void follow_color_scheme(Ui* ui) {
  if (!session_bus_present()) return;
  ui->cancellable = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, ui->cancellable, on_bus, ui);
}

void stop_following_color_scheme(Ui* ui) {
  if (ui->cancellable != nullptr) {
    g_cancellable_cancel(ui->cancellable);
    g_clear_object(&ui->cancellable);
  }
  if (ui->bus != nullptr) {
    if (ui->setting_subscription != 0) g_dbus_connection_signal_unsubscribe(ui->bus, ui->setting_subscription);
    g_clear_object(&ui->bus);
  }
}

// ---- the page's language ----
// WebKitGTK otherwise takes navigator.language from the locale as it is, so
// "C" (the locale of many installs and containers) reaches the page as a tag
// that Intl refuses.

void tell_page_language() {
  const std::string tag = window_language::tag_of_locale(window_language::messages_locale());
  const gchar* const languages[] = {tag.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
}

// ---- building the window ----

GtkWidget* make_view(Ui* ui) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(kDragRegionScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_window_message), ui);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);  // the view holds it
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), ui);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), ui);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), ui);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_engine_ended), ui);
  // The window's minimum size is its content's.
  gtk_widget_set_size_request(view, kMinWidth, kMinHeight);
  return view;
}

// ---- the icon ----

GdkPixbuf* icon_at(const std::string& image, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, size, size);
  GError* error = nullptr;
  const gboolean wrote =
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), &error);
  // Closed in any case: a loader must be closed before it goes.
  const gboolean closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
  GdkPixbuf* pixbuf = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf != nullptr) {
    g_object_ref(pixbuf);
  } else {
    std::fprintf(stderr, "window icon not shown: %s\n", error != nullptr ? error->message : "unreadable image");
  }
  g_clear_error(&error);
  g_object_unref(loader);
  return pixbuf;
}

// Drawn at the sizes desktops ask for, from the 32-pixel title-bar icon up.
void set_icon(GtkWindow* window, const std::string& image) {
  if (image.empty()) return;
  GList* icons = nullptr;
  for (int size : {32, 48, 64, 128}) {
    GdkPixbuf* pixbuf = icon_at(image, size);
    if (pixbuf == nullptr) break;
    icons = g_list_append(icons, pixbuf);
  }
  if (icons != nullptr) gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// What the window draws around its content (its own frame, resize edges
// and shadow: the title bar is client-side): its minimum size less its
// content's.
GtkRequisition frame_around(GtkWindow* window, GtkWidget* content) {
  GtkRequisition whole{};
  GtkRequisition inner{};
  gtk_widget_get_preferred_size(GTK_WIDGET(window), &whole, nullptr);
  gtk_widget_get_preferred_size(content, &inner, nullptr);
  return {std::max(whole.width - inner.width, 0), std::max(whole.height - inner.height, 0)};
}

// The usual size where the screen has room for it; on a smaller screen as
// much of the screen's work area as is free once the window's frame is
// counted, but never below the minimum (the content could not be used
// smaller).
void set_default_size(GtkWindow* window, GtkWidget* content) {
  int width = kWidth;
  int height = kHeight;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
  if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  if (monitor != nullptr) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const GtkRequisition frame = frame_around(window, content);
    width = std::clamp(area.width - frame.width, kMinWidth, kWidth);
    height = std::clamp(area.height - frame.height, kMinHeight, kHeight);
  }
  gtk_window_set_default_size(window, width, height);
}

// ---- the overlay title bar ----
// A client-side title bar that takes no room: GTK then draws the window's
// frame, shadow and resize edges itself instead of the desktop's title bar,
// and the page reaches the top edge. The title (still the window's name for
// the desktop) is drawn nowhere.

void use_client_side_title_bar(GtkWindow* window) {
  GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(none, TRUE);
  gtk_window_set_titlebar(window, none);
}

// The window buttons on a transparent bar laid over the page. Presses that
// miss a button pass through to the page, whose drag regions move the window.
GtkWidget* make_button_bar() {
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), kButtonLayout);
  gtk_widget_set_halign(bar, GTK_ALIGN_START);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  gtk_widget_set_size_request(bar, -1, kButtonStrip);
  style_with(bar, kButtonBarClass, kButtonBarCss);
  return bar;
}

// The notice of a silent page lies over the page, under the buttons.
GtkWidget* lay_over_pages(GtkWidget* pages, GtkWidget* silent) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), pages);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), silent);
  GtkWidget* bar = make_button_bar();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar, TRUE);
  return overlay;
}

GtkWidget* make_window(Ui* ui) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  use_client_side_title_bar(GTK_WINDOW(window));
  set_icon(GTK_WINDOW(window), ui->options->icon);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), ui);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), ui);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), ui);
  return window;
}

void close_now(const std::shared_ptr<Shared>& shared) {
  shared->closing = true;
  if (shared->window != nullptr) gtk_widget_destroy(shared->window);
}

// Runs what is still queued for the main context, so posted functions and
// cancelled calls are released (posted ones are dropped, as ended is set).
void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace

// ---- file dialogs ----

// One dialog's answer, given exactly once: by the dialog, or as "cancelled"
// when the dialog never ran or the window ended first.
struct DialogRun {
  std::mutex mutex;
  std::function<void(FileDialogAnswer)> answer;

  void give(FileDialogAnswer chosen) {
    std::function<void(FileDialogAnswer)> fn;
    {
      std::lock_guard lock(mutex);
      fn = std::move(answer);
      answer = nullptr;
    }
    if (fn) fn(std::move(chosen));
  }
  ~DialogRun() { give(std::nullopt); }
};

namespace {

constexpr const char* kRunKey = "zuvod-dialog-run";

// "*.[aA][lL][oO][gG]": the filter matches the extension in any case.
std::string any_case_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* shared = static_cast<Shared*>(data);
  auto* run = static_cast<std::shared_ptr<DialogRun>*>(g_object_get_data(G_OBJECT(dialog), kRunKey));
  FileDialogAnswer chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      // Only local files have a path; anything else is left out.
      if (char* path = g_file_get_path(G_FILE(item->data))) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    chosen = std::move(paths);
  }
  if (run != nullptr) {
    std::erase(shared->dialogs, *run);
    (*run)->give(std::move(chosen));
  }
  g_object_unref(dialog);
}

void open_dialog(const std::shared_ptr<Shared>& shared, const FileDialogRequest& request,
                 const std::shared_ptr<DialogRun>& run) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.kind == FileDialogKind::open_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (request.kind == FileDialogKind::save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkWindow* parent = shared->window != nullptr ? GTK_WINDOW(shared->window) : nullptr;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      request.title.empty() ? nullptr : request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, request.kind == FileDialogKind::open_files);
  if (request.kind == FileDialogKind::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  }
  if (!request.extensions.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_label.c_str());
    for (const auto& extension : request.extensions)
      gtk_file_filter_add_pattern(filter, any_case_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  g_object_set_data_full(G_OBJECT(native), kRunKey, new std::shared_ptr<DialogRun>(run),
                         [](gpointer p) { delete static_cast<std::shared_ptr<DialogRun>*>(p); });
  g_signal_connect(native, "response", G_CALLBACK(on_dialog_response), shared.get());
  shared->dialogs.push_back(run);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace

void WindowControl::show_dialog(const FileDialogRequest& request, std::function<void(FileDialogAnswer)> answer) {
  auto run = std::make_shared<DialogRun>();
  run->answer = std::move(answer);
  // Dropped unrun when the window has ended: the last reference then
  // answers "cancelled".
  post_to_main([shared = shared_, request, run] { open_dialog(shared, request, run); });
}

WindowControl::WindowControl() : shared_(std::make_shared<Shared>()) {}

WindowControl::~WindowControl() = default;

void WindowControl::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_posted, new Posted{shared_, std::move(fn)}, free_posted);
}

void WindowControl::quit(int code) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->ended) return;
    if (!shared_->exit_code) shared_->exit_code = code;
  }
  // Closing the window ends the loop (see on_destroy).
  post_to_main([shared = shared_] { close_now(shared); });
}

Result<int> run_window(const WindowOptions& options, WindowControl& control) {
  const std::shared_ptr<Shared>& shared = control.shared_;
  {
    std::lock_guard lock(shared->mutex);
    if (shared->ended) return err("the window has already run");
  }
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");

  tell_page_language();
  Ui ui;
  ui.options = &options;
  ui.shared = shared;
  ui.window = make_window(&ui);
  ui.view = make_view(&ui);
  ui.pages = make_pages(&ui);
  ui.silent = make_silent_notice(&ui);
  shared->window = ui.window;
  GtkWidget* content = lay_over_pages(ui.pages, ui.silent);
  gtk_container_add(GTK_CONTAINER(ui.window), content);
  // Shown first: a window counts only the content it will show.
  gtk_widget_show_all(content);
  show_page(&ui);
  set_default_size(GTK_WINDOW(ui.window), content);

  follow_color_scheme(&ui);
  start_asking(&ui);
  load_page(&ui);
  gtk_widget_show_all(ui.window);
  gtk_window_present(GTK_WINDOW(ui.window));

  // A quit handled while WebKit set up (it may turn the main context) found
  // no window to close, or closed it already; the loop would never end.
  if (shared->closing && ui.window != nullptr) gtk_widget_destroy(ui.window);
  if (ui.window != nullptr) gtk_main();

  if (ui.window != nullptr) {
    shared->closing = true;
    gtk_widget_destroy(ui.window);
  }
  stop_following_color_scheme(&ui);
  stop_asking(&ui);
  // A dialog still open has nobody left to answer it.
  for (auto& run : std::exchange(shared->dialogs, {})) run->give(std::nullopt);
  int code = 0;
  {
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    code = shared->exit_code.value_or(0);
  }
  drain_main_context();
  return code;
}

namespace window_rules {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
};

std::optional<Origin> origin_of(std::string_view url) {
  const std::string text(url);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  Origin origin;
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  origin.scheme = scheme ? scheme : "";
  origin.host = host ? host : "";
  origin.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  for (auto& c : origin.scheme) c = static_cast<char>(g_ascii_tolower(c));
  for (auto& c : origin.host) c = static_cast<char>(g_ascii_tolower(c));
  if (origin.port == -1) {
    if (origin.scheme == "http") origin.port = 80;
    if (origin.scheme == "https") origin.port = 443;
  }
  if (origin.host.empty()) return std::nullopt;
  return origin;
}

}  // namespace

bool same_origin(std::string_view a, std::string_view b) {
  const auto first = origin_of(a);
  const auto second = origin_of(b);
  return first && second && first->scheme == second->scheme && first->host == second->host &&
         first->port == second->port;
}

bool opens_outside(std::string_view url) {
  const std::string text(url);
  gchar* scheme = g_uri_parse_scheme(text.c_str());
  if (scheme == nullptr) return false;
  gchar* folded = g_ascii_strdown(scheme, -1);
  const std::string name(folded);
  g_free(folded);
  g_free(scheme);
  if (name == "mailto") return true;
  if (name != "http" && name != "https") return false;
  return origin_of(url).has_value();
}

}  // namespace window_rules

namespace window_language {

namespace {

bool all_of(std::string_view text, int (*is)(int)) {
  for (const char c : text) {
    if (!is(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string cased(std::string_view text, int (*to)(int)) {
  std::string out;
  for (const char c : text) out += static_cast<char>(to(static_cast<unsigned char>(c)));
  return out;
}

int is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
int is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
int ascii_lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
int ascii_upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

}  // namespace

std::string tag_of_locale(std::string_view locale) {
  // The codeset and modifier say nothing a language tag carries.
  const auto name = locale.substr(0, locale.find_first_of(".@"));
  const auto split = name.find('_');
  const auto language = name.substr(0, split);
  const auto territory = split == std::string_view::npos ? std::string_view() : name.substr(split + 1);
  // "C" and "POSIX" fail here too: one letter, five letters.
  if (language.size() < 2 || language.size() > 3 || !all_of(language, is_ascii_alpha)) return kPageDefault;
  std::string tag = cased(language, ascii_lower);
  if (split == std::string_view::npos) return tag;
  const bool region = (territory.size() == 2 && all_of(territory, is_ascii_alpha)) ||
                      (territory.size() == 3 && all_of(territory, is_ascii_digit));
  if (!region) return kPageDefault;
  return tag + "-" + cased(territory, ascii_upper);
}

std::string messages_locale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace window_language

namespace page_engine {

bool Ends::reload_after(Clock::time_point now) {
  std::erase_if(recent_, [now](Clock::time_point end) { return now - end > kSpan; });
  recent_.push_back(now);
  return recent_.size() < kEndsToStop;
}

void Ends::forget() { recent_.clear(); }

namespace {

bool english(std::string_view language_tag) { return language_tag.substr(0, language_tag.find('-')) == "en"; }

// A notice in Chinese, with its English beneath on an English desktop.
Notice notice_in(std::string_view language_tag, std::string chinese, std::string_view english_text) {
  Notice notice{std::move(chinese), "重新载入"};
  if (english(language_tag)) {
    notice.text += "\n\n";
    notice.text += english_text;
    notice.button += " / Reload";
  }
  return notice;
}

}  // namespace

Notice stopped_notice(std::string_view language_tag) {
  return notice_in(language_tag,
                   "页面的显示进程接连意外结束，窗口已不再自动重新载入页面。\n进行中的烘焙仍在后台继续记录。",
                   "The page's display process ended unexpectedly again and again, so the window no longer reloads "
                   "the page by itself.\nA roast in progress goes on being recorded in the background.");
}

Notice silent_notice(std::string_view language_tag) {
  return notice_in(language_tag, "页面暂时没有响应，显示的读数可能已经停住。\n进行中的烘焙仍在后台继续记录。",
                   "The page is not responding, so the readings it shows may have stopped.\nA roast in progress "
                   "goes on being recorded in the background.");
}

// The page's own texts (RecoveryBar's quit confirmation) and their English.
CloseQuestion close_question(std::string_view language_tag) {
  CloseQuestion question{
      "正在烘焙，确定要退出吗？",
      "退出后这一锅就停在这里。10 分钟内重新打开 App 可以接着记录，中间那段没有数据；超过 10 分钟会按「中断」存进历史。",
      "退出",
      "继续烘",
  };
  if (english(language_tag)) {
    question.title += "\nA roast is in progress. Quit anyway?";
    question.text +=
        "\n\nIf you quit, this roast stops here. Reopen the app within 10 minutes and it carries on recording, with "
        "no data for the gap; after 10 minutes it is saved to History as “interrupted”.";
    question.quit += " / Quit";
    question.stay += " / Keep roasting";
  }
  return question;
}

}  // namespace page_engine

}  // namespace zuvod::shell
