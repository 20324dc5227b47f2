// A bare web view of the window's engine (WebKitGTK 4.1, default settings,
// 1366×768), driven over its standard input by a benchmark script
// (bench/window_pages.bench.mjs). Not a test and not part of the program.
//
// Each request is one line "OP LENGTH" followed by LENGTH bytes of payload;
// each answer is one line "@@ " and JSON, {"ok":true,"value":…} or
// {"ok":false,"error":"…"} (the mark tells answers apart from what helper
// daemons of the desktop bus print on the same output).
//
//   load URL      loads URL; answered once the load has finished
//   reload        reloads the page; answered once it has finished
//   fresh         a new view with a new, empty cache and web process, carrying
//                 the cookies of the old one (a first visit, already signed in)
//   call BODY     runs BODY as the body of an async function in the page;
//                 its (awaited) value must be a JSON text, answered as is
//   quit          ends the driver
//
// The view is made as the window makes it: webkit_web_view_new's settings,
// the default web context, a page language the page's Intl accepts.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1366;
constexpr int kHeight = 768;

struct Driver {
  GtkWidget* window = nullptr;
  GtkWidget* view = nullptr;
  GIOChannel* input = nullptr;
  bool waiting_for_load = false;
};

std::string json_string(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

void answer_value(const std::string& json) {
  std::printf("@@ {\"ok\":true,\"value\":%s}\n", json.empty() ? "null" : json.c_str());
  std::fflush(stdout);
}

void answer_error(const char* message) {
  std::printf("@@ {\"ok\":false,\"error\":%s}\n", json_string(message).c_str());
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  if (event != WEBKIT_LOAD_FINISHED || !driver->waiting_for_load) return;
  driver->waiting_for_load = false;
  answer_value("");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  if (!driver->waiting_for_load) return FALSE;
  driver->waiting_for_load = false;
  answer_error((std::string(uri) + ": " + error->message).c_str());
  return FALSE;
}

GtkWidget* new_view(Driver* driver, WebKitWebContext* context) {
  GtkWidget* view = context != nullptr ? webkit_web_view_new_with_context(context) : webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), driver);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), driver);
  return view;
}

void set_view(Driver* driver, GtkWidget* view) {
  if (driver->view != nullptr) gtk_widget_destroy(driver->view);
  driver->view = view;
  gtk_container_add(GTK_CONTAINER(driver->window), view);
  gtk_widget_show_all(driver->window);
}

// ---- fresh: the old view's cookies into a new ephemeral context ----

struct Fresh {
  Driver* driver;
  WebKitWebContext* context;
  int pending = 0;
};

void on_fresh_cookie_added(GObject* source, GAsyncResult* result, gpointer data) {
  auto* fresh = static_cast<Fresh*>(data);
  webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  if (--fresh->pending > 0) return;
  set_view(fresh->driver, new_view(fresh->driver, fresh->context));
  g_object_unref(fresh->context);
  delete fresh;
  answer_value("");
}

void on_old_cookies(GObject* source, GAsyncResult* result, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  GError* error = nullptr;
  GList* cookies = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, &error);
  if (error != nullptr) {
    answer_error(error->message);
    g_error_free(error);
    return;
  }
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new_ephemeral();
  auto* fresh = new Fresh{driver, WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                                 data_manager, nullptr))};
  g_object_unref(data_manager);
  const gchar* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(fresh->context, languages);
  WebKitCookieManager* target = webkit_website_data_manager_get_cookie_manager(data_manager);
  fresh->pending = 1;  // held until every cookie is asked for
  for (GList* c = cookies; c != nullptr; c = c->next) {
    ++fresh->pending;
    webkit_cookie_manager_add_cookie(target, static_cast<SoupCookie*>(c->data), nullptr, on_fresh_cookie_added, fresh);
  }
  g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  if (--fresh->pending == 0) {
    set_view(driver, new_view(driver, fresh->context));
    g_object_unref(fresh->context);
    delete fresh;
    answer_value("");
  }
}

void make_fresh(Driver* driver) {
  WebKitWebView* view = WEBKIT_WEB_VIEW(driver->view);
  const gchar* uri = webkit_web_view_get_uri(view);
  WebKitCookieManager* cookies =
      webkit_website_data_manager_get_cookie_manager(webkit_web_view_get_website_data_manager(view));
  webkit_cookie_manager_get_cookies(cookies, uri != nullptr ? uri : "about:blank", nullptr, on_old_cookies, driver);
}

// ---- call: a script in the page ----

void on_called(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    answer_error(error != nullptr ? error->message : "no value");
    g_clear_error(&error);
    return;
  }
  // Values cross from the web process only as plain types, so the page
  // hands over its JSON text.
  gchar* json = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  answer_value(json != nullptr ? json : "");
  g_free(json);
  g_object_unref(value);
}

// ---- the requests ----

void run(Driver* driver, const std::string& op, const std::string& payload) {
  auto* view = WEBKIT_WEB_VIEW(driver->view);
  if (op == "load") {
    driver->waiting_for_load = true;
    webkit_web_view_load_uri(view, payload.c_str());
  } else if (op == "reload") {
    driver->waiting_for_load = true;
    webkit_web_view_reload(view);
  } else if (op == "fresh") {
    make_fresh(driver);
  } else if (op == "call") {
    webkit_web_view_call_async_javascript_function(view, payload.c_str(), static_cast<gssize>(payload.size()),
                                                   nullptr, nullptr, nullptr, nullptr, on_called, driver);
  } else if (op == "quit") {
    gtk_main_quit();
  } else {
    answer_error(("unknown request " + op).c_str());
  }
}

gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  auto* driver = static_cast<Driver*>(data);
  if ((condition & G_IO_IN) == 0) {
    gtk_main_quit();
    return FALSE;
  }
  gchar* line = nullptr;
  gsize length = 0;
  if (g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  std::string head(line, length);
  g_free(line);
  while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
  const auto space = head.find(' ');
  const std::string op = head.substr(0, space);
  const gsize size = space == std::string::npos ? 0 : std::stoul(head.substr(space + 1));
  std::vector<gchar> payload(size);
  gsize got = 0;
  while (got < size) {
    gsize read = 0;
    if (g_io_channel_read_chars(channel, payload.data() + got, size - got, &read, nullptr) != G_IO_STATUS_NORMAL) {
      gtk_main_quit();
      return FALSE;
    }
    got += read;
  }
  run(driver, op, std::string(payload.data(), size));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const gchar* const languages[] = {"zh-CN", nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);

  Driver driver;
  driver.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(driver.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(driver.window), kWidth, kHeight);
  g_signal_connect(driver.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  set_view(&driver, new_view(&driver, nullptr));

  driver.input = g_io_channel_unix_new(0);
  g_io_channel_set_encoding(driver.input, nullptr, nullptr);  // bytes, as the lengths count them
  g_io_add_watch(driver.input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, &driver);
  answer_value("\"ready\"");
  std::fflush(stdout);
  gtk_main();
  g_io_channel_unref(driver.input);
  return 0;
}
