// Windows, the main loop, close requests, prompts, the tray and toasts of the GTK shell.
#include <webkit2/webkit2.h>

#include <atomic>
#include <thread>

#include "fake_notification_server.h"
#include "gui_support.h"
#include "webview/asset_table.h"
#include "shell_fixture.h"

namespace vantorel::testing {
namespace {

using LoopTest = ShellFixture;

// A second thread posts 200 closures, so the test covers both the hop to the main thread and the
// first-in, first-out order. The last closure quits with 7, and run() can only return 7 once that
// closure has run.
TEST_F(LoopTest, PostedWorkRunsOnTheMainThreadInOrderAndQuitGivesTheExitCode) {
  std::vector<int> order;
  // Atomic because a closure run on the wrong thread would count itself there; `order` needs no
  // lock as long as the closures stay on the main thread.
  std::atomic<int> off_main{0};
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread worker;
  const int code = run([&] {
    worker = std::thread([&] {
      // Each closure takes `i` by value: the loop has usually moved on by the time the main thread
      // runs it.
      for (int i = 0; i < 200; ++i)
        shell_->post([&, i] {
          if (std::this_thread::get_id() != main_thread) ++off_main;
          order.push_back(i);
          if (i == 199) shell_->quit(7);
        });
    });
  });
  // The thread must be joined before `worker` goes out of scope, since destroying a joinable
  // std::thread ends the process.
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_EQ(off_main, 0);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(LoopTest, AnErrorFromTheStartEndsTheLoopWithOne) {
  bool later_ran = false;
  platform::ShellHandlers handlers;
  const int code = shell_->run(handlers, [&]() -> std::optional<std::string> {
    after(2000, [&] { later_ran = true; });
    return std::string("the main window could not be created");
  });
  // Nothing here calls quit(), so the 1 comes from the shell's own handling of the error text.
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(later_ran);
}

using WindowsTest = ShellFixture;

// Works in two phases: the loop runs only long enough to create both windows and try a resize,
// then the checks read the windows, which still exist after run() has returned.
TEST_F(WindowsTest, TheSpecShapesTheWindowAndUnknownLabelsFail) {
  GtkWindow* main = nullptr;
  int width = 0, height = 0;
  run([&] {
    platform::WindowSpec spec;
    spec.label = "main";
    spec.title = "Shaped";
    spec.page = "index.html";
    spec.width = 1330;
    spec.height = 820;
    spec.min_width = 1180;
    spec.min_height = 720;
    spec.decorated = false;
    spec.extra_browser_args = true;
    ASSERT_EQ(shell_->create_window(spec), std::nullopt);
    // A label can be used once. The second call with the same spec gives back an error text and
    // leaves the first window in place.
    EXPECT_EQ(shell_->create_window(spec), "window already exists: main");
    platform::WindowSpec plain;
    plain.label = "settings";
    plain.title = "Plain";
    plain.page = "settings.html";
    // The window is created but not shown, so it can still be found by its title and shown later
    // by its label.
    plain.visible = false;
    ASSERT_EQ(shell_->create_window(plain), std::nullopt);

    main = find_toplevel("Shaped");
    ASSERT_NE(main, nullptr);
    // Sizes settle only while the loop turns, hence one wait before the resize and another before
    // the size is read.
    after(800, [&] {
      gtk_window_resize(main, 800, 600);  // below the minimum
      after(800, [&] {
        gtk_window_get_size(main, &width, &height);
        shell_->quit(0);
      });
    });
  });
  // An ASSERT inside the lambda leaves only the lambda, so the pointer is checked again before it
  // is used here.
  ASSERT_NE(main, nullptr);
  EXPECT_FALSE(gtk_window_get_decorated(main));
  int dw = 0, dh = 0;
  // The default size is the one asked for at creation; gtk_window_resize changes the current size
  // and leaves this at 1330 by 820.
  gtk_window_get_default_size(main, &dw, &dh);
  EXPECT_EQ(dw, 1330);
  EXPECT_EQ(dh, 820);
  // 800 by 600 was requested, and the minimum of 1180 by 720 has to win on both axes.
  EXPECT_GE(width, 1180);
  EXPECT_GE(height, 720);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(main)));

  GtkWindow* plain = find_toplevel("Plain");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(plain)));
  EXPECT_TRUE(gtk_window_get_decorated(plain));

  // The program's extra web-view switches: no hardware acceleration; the settings window keeps the default.
  WebKitSettings* fresh = webkit_settings_new();
  // Reads the policy from the live web view inside the window, so it tests what was applied and
  // not what the spec says.
  auto policy = [](GtkWindow* w) {
    return webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(find_web_view(w))));
  };
  EXPECT_EQ(policy(main), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // Compared with a fresh settings object instead of a named constant, so the check holds whatever
  // default the installed WebKitGTK has.
  EXPECT_EQ(policy(plain), webkit_settings_get_hardware_acceleration_policy(fresh));
  g_object_unref(fresh);
  // `plain` was never shown, yet its view already has the address: the page name from the spec is
  // appended to the scheme's host.
  EXPECT_STREQ(webkit_web_view_get_uri(WEBKIT_WEB_VIEW(find_web_view(plain))), "lxrapp://localhost/settings.html");

  // Operations on the windows, and on a label that names none.
  EXPECT_TRUE(shell_->show_window("settings"));
  // GTK sets the visible flag during the call itself, so show and hide can be checked without
  // running the loop again.
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(plain)));
  EXPECT_TRUE(shell_->hide_window("settings"));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(plain)));
  EXPECT_TRUE(shell_->unminimize_window("main"));
  EXPECT_TRUE(shell_->focus_window("main"));
  // The operations report in three ways: a bool for "the label exists", an optional error text
  // where nullopt means success, and for is_maximized an optional bool where nullopt means there
  // is no such window.
  EXPECT_EQ(shell_->minimize_window("main"), std::nullopt);
  EXPECT_EQ(shell_->is_maximized("main"), false);
  // True says that the script was handed to a window. The loop is not running here, so the result
  // of the script is not part of the check.
  EXPECT_TRUE(shell_->eval_script("main", "1"));
  EXPECT_TRUE(shell_->has_window("main"));

  EXPECT_FALSE(shell_->has_window("nope"));
  EXPECT_FALSE(shell_->show_window("nope"));
  EXPECT_FALSE(shell_->unminimize_window("nope"));
  EXPECT_FALSE(shell_->focus_window("nope"));
  EXPECT_FALSE(shell_->hide_window("nope"));
  EXPECT_EQ(shell_->minimize_window("nope"), "window not found: nope");
  EXPECT_EQ(shell_->is_maximized("nope"), std::nullopt);
  EXPECT_EQ(shell_->set_maximized("nope", true), "window not found: nope");
  EXPECT_FALSE(shell_->eval_script("nope", "1"));
}

// Under a window manager, so that minimising is real: focusing a minimised window (as
// open_console_route does) leaves it minimised; un-minimising first brings it back.
TEST_F(WindowsTest, FocusLeavesAMinimisedWindowMinimisedUnlessUnminimisedFirst) {
  Child wm({"openbox", "--sm-disable"});
  // The window manager needs a moment to take over the display before the first window is mapped.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Looks the window up afresh on each call and answers false while it is absent or not yet
  // realised, so "not minimised" alone does not prove that a window is there.
  auto minimized = [] {
    GtkWindow* win = find_toplevel("minimised");
    GdkWindow* gdk = win ? gtk_widget_get_window(GTK_WIDGET(win)) : nullptr;
    return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  };
  // Polls `done` every 100 ms for at most 5 s, then runs `next` with the outcome.
  std::function<void(std::function<bool()>, std::function<void(bool)>, int)> poll =
      [&](std::function<bool()> done, std::function<void(bool)> next, int left) {
        // `left` starts at 50 and drops by one per 100 ms, which makes the 5 s. `done` is asked
        // again for the outcome, so success on the last try still counts.
        if (done() || left == 0) return next(done());
        // `done` and `next` are copied because this call returns before the timer fires. `poll`
        // itself is taken by reference and lives in the test body until run() returns.
        after(100, [=, &poll] { poll(done, next, left - 1); });
      };
  bool reached = false, stayed = false, restored = false;
  ASSERT_EQ(run([&] {
              ASSERT_EQ(open_window("main", "minimised", "index.html"), std::nullopt);
              after(800, [&] {
                ASSERT_EQ(shell_->minimize_window("main"), std::nullopt);
                // The window manager changes the state in its own time, so the test waits for the
                // state and not for a fixed delay.
                poll(minimized, [&](bool ok) {
                  reached = ok;
                  shell_->show_window("main");
                  shell_->focus_window("main");
                  // That nothing changes cannot be polled for, so the window manager gets a full
                  // second in which it could have restored the window.
                  after(1000, [&] {
                    stayed = minimized();
                    // The same show and focus as before with only the un-minimise added between
                    // them, so a different outcome must come from that call.
                    shell_->show_window("main");
                    shell_->unminimize_window("main");
                    shell_->focus_window("main");
                    poll([&] { return !minimized(); }, [&](bool ok2) {
                      restored = ok2;
                      shell_->quit(0);
                    }, 50);
                  });
                }, 50);
              });
            }),
            0);
  // Fatal, because `stayed` and `restored` say nothing about a window that was never minimised.
  ASSERT_TRUE(reached) << "the window manager did not minimise the window";
  EXPECT_TRUE(stayed) << "focusing un-minimised the window";
  EXPECT_TRUE(restored);
}

TEST_F(WindowsTest, TheRealMainPageShowsThatTheBridgeIsConnected) {
  // Polls the page with a script until its status strip is there, then has it report.
  std::function<void()> poll = [&] {
    // The script does nothing while the element is missing, so running it too early is harmless.
    // Once the element exists, the answer travels through the bridge as a "report" call, which
    // itself proves that invoke works.
    shell_->eval_script("main",
                        "(function(){var s=document.getElementById('bridge-status');"
                        "if(s)__LXR__.invoke('report',{name:'strip',data:{strip:s.textContent,title:document.title,"
                        "protocol:location.protocol}});})()");
    // Tries again every 200 ms until a report has arrived. The page gives no signal of its own
    // that the strip is ready.
    after(200, [&] {
      if (reports_named("strip").empty()) poll();
    });
  };
  on_report_ = [this](const PageReport& r) {
    if (r.name == "strip") shell_->quit(0);
  };
  ASSERT_EQ(run([&] {
              ASSERT_EQ(open_window("main", "Vantorel", "index.html"), std::nullopt);
              poll();
            }),
            0);
  // More than one script run may have reported before the loop stopped; the first report is the
  // one checked.
  const Json seen = reports_named("strip").at(0).data;
  EXPECT_EQ(seen.at("strip"), "内核已连接 · invoke 可用");
  EXPECT_EQ(seen.at("title"), "Vantorel");
  // location.protocol includes the colon, which shows that the page came through the custom
  // scheme.
  EXPECT_EQ(seen.at("protocol"), "lxrapp:");
}

TEST_F(WindowsTest, SystemCloseRequestsAskTheCoreWhichMayKeepTheWindow) {
  // True keeps the window: "main" is kept and "settings" may close.
  keep_open_ = [](const std::string& label) { return label != "settings"; };
  // Both start with the opposite of the expected value, so the test fails if the inner timer never
  // runs.
  bool main_after = false, settings_after = true;
  run([&] {
    for (const char* label : {"main", "settings"}) {
      platform::WindowSpec spec;
      spec.label = label;
      spec.title = std::string("close ") + label;
      spec.page = "index.html";
      ASSERT_EQ(shell_->create_window(spec), std::nullopt);
    }
    after(300, [&] {
      // gtk_window_close delivers the request from a later turn of the loop, as a click on the
      // close button would, so the outcome is read 300 ms later.
      gtk_window_close(find_toplevel("close main"));
      gtk_window_close(find_toplevel("close settings"));
      after(300, [&] {
        main_after = shell_->has_window("main");
        settings_after = shell_->has_window("settings");
        shell_->quit(0);
      });
    });
  });
  EXPECT_EQ(close_requests_, (std::vector<std::string>{"main", "settings"}));
  EXPECT_TRUE(main_after);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(find_toplevel("close main"))));
  EXPECT_FALSE(settings_after);
  // The window is gone from GTK's list of toplevels, so it was destroyed and not merely hidden.
  EXPECT_EQ(find_toplevel("close settings"), nullptr);
}

using DialogTest = ShellFixture;

// Hidden dialogs are passed over, so nullptr means that no message box is on screen.
GtkMessageDialog* find_message_dialog() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_MESSAGE_DIALOG(l->data);
  g_list_free(all);
  return found;
}

// One shell serves all three rows, each with its own run of the loop, so a box left over from one
// row would show up in the next.
TEST_F(DialogTest, TheFirstButtonAcceptsAndEveryOtherAnswerDeclines) {
  enum class Act { kFirst, kSecond, kCloseBox };
  struct Row {
    const char* name;
    Act act;
    bool accepted;
  };
  const Row rows[] = {{"first button", Act::kFirst, true},
                      {"second button", Act::kSecond, false},
                      {"closed without a button", Act::kCloseBox, false}};
  const std::string text = "关闭后，程序会继续待在右下角托盘里。\n\n你想怎么关闭？";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A list and not a single bool: an answer delivered twice would give two entries and fail the
    // comparison.
    std::vector<bool> answers;
    std::string seen_title, seen_text, seen_accept, seen_cancel;
    bool returned_at_once = false;
    run([&] {
      shell_->ask_two_buttons("Vantorel", text, "缩小到托盘", "直接退出", [&](bool accepted) {
        answers.push_back(accepted);
        // The loop runs 100 ms longer, which leaves time for the box to go away and for a second
        // answer to show itself.
        after(100, [&] { shell_->quit(0); });
      });
      // Still empty means the call came back before any answer, so it does not block the main loop
      // while the box is open.
      returned_at_once = answers.empty();
      after(300, [&] {
        GtkMessageDialog* d = find_message_dialog();
        ASSERT_NE(d, nullptr);
        seen_title = gtk_window_get_title(GTK_WINDOW(d));
        gchar* t = nullptr;
        // g_object_get hands out a copy that must be freed, unlike the title above, which belongs
        // to the window.
        g_object_get(d, "text", &t, nullptr);
        seen_text = t ? t : "";
        g_free(t);
        // The buttons are found by response id, so the accept button must carry the first label
        // and the reject button the second.
        GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        GtkWidget* cancel = gtk_dialog_get_widget_for_response(GTK_DIALOG(d), GTK_RESPONSE_REJECT);
        seen_accept = gtk_button_get_label(GTK_BUTTON(accept));
        seen_cancel = gtk_button_get_label(GTK_BUTTON(cancel));
        if (row.act == Act::kFirst) gtk_button_clicked(GTK_BUTTON(accept));
        if (row.act == Act::kSecond) gtk_button_clicked(GTK_BUTTON(cancel));
        if (row.act == Act::kCloseBox) gtk_window_close(GTK_WINDOW(d));
      });
    });
    EXPECT_TRUE(returned_at_once);
    EXPECT_EQ(answers, std::vector<bool>{row.accepted});
    EXPECT_EQ(seen_title, "Vantorel");
    EXPECT_EQ(seen_text, text);
    EXPECT_EQ(seen_accept, "缩小到托盘");
    EXPECT_EQ(seen_cancel, "直接退出");
    EXPECT_EQ(find_message_dialog(), nullptr) << "the box is gone after the answer";
  }
}

using TrayTest = ShellFixture;

// A GtkMenu sits inside a popup toplevel of its own, even while closed, so it is found as the
// child of a toplevel.
GtkMenu* find_menu() {
  GtkMenu* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
    if (child && GTK_IS_MENU(child)) found = GTK_MENU(child);
  }
  g_list_free(all);
  return found;
}

// The tray icon is embedded in the panel through a GtkPlug. The type is looked up by its
// registered name; before any plug exists the lookup gives 0 and nothing matches.
GtkWidget* find_tray_icon_widget() {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next)
    if (g_type_is_a(G_OBJECT_TYPE(l->data), g_type_from_name("GtkPlug"))) found = GTK_WIDGET(l->data);  // the icon
  g_list_free(all);
  return found;
}

// Builds a button release and hands it straight to the widget, so the handlers run before this
// returns and the real pointer position plays no part.
void release_button(GtkWidget* widget, guint button) {
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  // gdk_event_free drops a reference to the window, so the event needs one of its own; without it
  // the widget's window would lose a reference.
  event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->button.button = button;
  event->button.send_event = TRUE;
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

TEST_F(TrayTest, MenuTooltipAndClicksReachTheCore) {
  std::vector<std::string> clicked;
  int left_clicks = 0;
  platform::TraySpec spec;
  spec.id = "main";
  spec.tooltip = "Vantorel · 每天 3 件事";
  // In each entry the third value marks a separator, and the last two make "autostart" a check
  // item that starts out checked.
  spec.menu = {{"open", "打开工作台"},
               {"", "", true},
               {"autostart", "开机自动启动", false, true, true},
               {"", "", true},
               {"quit", "退出"}};
  spec.on_menu = [&](const std::string& id) { clicked.push_back(id); };
  spec.on_left_click = [&] { ++left_clicks; };

  std::vector<std::string> labels;
  bool check_active = false;
  std::string tooltip_before, tooltip_after;
  std::vector<std::string> clicked_at_build;
  run([&] {
    ASSERT_EQ(shell_->create_tray(spec), std::nullopt);
    EXPECT_EQ(shell_->create_tray(spec), "tray icon already exists: main");
    // Copied before any item is activated, so it holds only what building the menu caused.
    clicked_at_build = clicked;
    GtkMenu* menu = find_menu();
    ASSERT_NE(menu, nullptr);
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) {
      GtkWidget* item = GTK_WIDGET(l->data);
      // Separators are menu items too and have no label of use, so they are told apart first and
      // noted as "-".
      labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item)));
      // Read before the activation below, which flips the mark.
      if (GTK_IS_CHECK_MENU_ITEM(item)) check_active = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item));
    }
    // The positions count the separators: 4 is "quit", 2 is "autostart" and 0 is "open". Going
    // backwards shows that each id comes from its own item and not from the menu order.
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 4)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 0)));
    g_list_free(items);

    GtkWidget* icon = find_tray_icon_widget();
    ASSERT_NE(icon, nullptr);
    gchar* tip = gtk_widget_get_tooltip_text(icon);
    tooltip_before = tip ? tip : "";
    g_free(tip);
    shell_->set_tray_tooltip("main", "Vantorel · 今日 2 条提醒");
    // An id that names no tray icon must leave the tooltip of "main" as it was just set.
    shell_->set_tray_tooltip("other", "ignored");
    tip = gtk_widget_get_tooltip_text(icon);
    tooltip_after = tip ? tip : "";
    g_free(tip);
    // release_button needs the icon to have a GdkWindow, so the clicks wait for the loop to run a
    // little.
    after(200, [this, icon] {
      release_button(icon, 1);
      // The right button must not count as a left click: buttons 1, 3, 1 give two.
      release_button(icon, 3);
      release_button(icon, 1);
      shell_->quit(0);
    });
  });
  EXPECT_TRUE(clicked_at_build.empty()) << "setting the check mark is not a click";
  EXPECT_EQ(labels, (std::vector<std::string>{"打开工作台", "-", "开机自动启动", "-", "退出"}));
  EXPECT_TRUE(check_active);
  EXPECT_EQ(clicked, (std::vector<std::string>{"quit", "autostart", "open"}));
  EXPECT_EQ(tooltip_before, "Vantorel · 每天 3 件事");
  EXPECT_EQ(tooltip_after, "Vantorel · 今日 2 条提醒");
  EXPECT_EQ(left_clicks, 2);
}

using IconTest = ShellFixture;

TEST_F(IconTest, TheBuiltInIconBecomesTheDefaultWindowIcon) {
  // Bytes that do not decode as an image give false and no crash.
  EXPECT_FALSE(shell_->set_default_icon("not an image"));
  auto icon = asset("/icons/icon.png");
  ASSERT_TRUE(icon);
  ASSERT_TRUE(shell_->set_default_icon(*icon));
  GList* icons = gtk_window_get_default_icon_list();
  ASSERT_NE(icons, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(GDK_PIXBUF(icons->data)), 128);
  // The list belongs to the caller but the pixbufs in it do not, so only the list is freed.
  g_list_free(icons);
}

using ToastTest = ShellFixture;

TEST_F(ToastTest, AToastReachesTheNotificationServerAndFailsQuietlyWithoutOne) {
  EXPECT_TRUE(shell_->toast("Vantorel", "没有通知服务")) << "handed over; the missing server is found off the main thread";

  // The monitor starts before the server and the toast, since it shows only messages sent while it
  // listens.
  Child monitor({"dbus-monitor", "--session", "interface='org.freedesktop.Notifications',member='Notify'"});
  Child daemon({"/usr/lib/notification-daemon/notification-daemon"});
  ASSERT_TRUE(monitor.wait_line([](const std::string&) { return true; }, 10)) << "the monitor is listening";
  ASSERT_TRUE(wait_for_bus_name("org.freedesktop.Notifications", 10));
  EXPECT_TRUE(shell_->toast("Vantorel 提醒", "今日 3 件事：检查收录"));
  // dbus-monitor prints string arguments in double quotes, so matching the quotes too means the
  // whole argument equals the title.
  EXPECT_TRUE(monitor.wait_line([](const std::string& l) { return l.find("\"Vantorel 提醒\"") != std::string::npos; }, 10));
  EXPECT_TRUE(monitor.wait_line([](const std::string& l) { return l.find("\"今日 3 件事：检查收录\"") != std::string::npos; }, 10));
}

// Titles and bodies are plain text: a server that reads the body as markup gets it escaped, one
// that does not gets it as it is; the title is plain text for every server. A NUL cuts nothing.
TEST_F(ToastTest, TitlesAndBodiesArriveAsPlainTextWhateverTheyHold) {
  const std::string title = "A & <b>B</b>";
  using namespace std::string_literals;
  // The `s` suffix keeps the full length. Built from a plain literal, the string would end at the
  // NUL and "tail" would never be tested.
  const std::string body = "x <b>粗</b> &amp; <a href='http://e.test/'>l</a>\0tail"s;
  struct Row {
    const char* name;
    // What the server claims to support; "body-markup" is the only difference between the rows and
    // decides whether the body is escaped. Its existing "&amp;" then becomes "&amp;amp;", while
    // the NUL turns into U+FFFD either way.
    std::vector<std::string> caps;
    std::string expected_body;
  } rows[] = {
      {"markup", {"body", "body-markup"},
       "x &lt;b&gt;粗&lt;/b&gt; &amp;amp; &lt;a href=&apos;http://e.test/&apos;&gt;l&lt;/a&gt;\uFFFDtail"},
      {"plain", {"body"}, "x <b>粗</b> &amp; <a href='http://e.test/'>l</a>\uFFFDtail"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Lives for one row, so the name is given up before the next server claims it.
    FakeNotificationServer server(row.caps, false);
    ASSERT_TRUE(server.owns_name());
    ASSERT_TRUE(shell_->toast(title, body));
    auto seen = server.wait_notification(0, 30);
    ASSERT_TRUE(seen);
    // The raw title is expected in both rows, even from the server that reads markup in bodies.
    EXPECT_EQ(seen->summary, title);
    EXPECT_EQ(seen->body, row.expected_body);
  }
}

// A server that owns its name but never answers: toasts are handed over at once and the main loop
// keeps running (a waiting show would hold it for 25 s per toast).
TEST_F(ToastTest, AServerThatNeverAnswersDoesNotHoldTheMainLoop) {
  FakeNotificationServer server({"body"}, true);
  ASSERT_TRUE(server.owns_name());
  int ticks = 0;
  // Re-arms itself every 20 ms and quits on the fifth tick, so a free loop ends after about 100
  // ms.
  std::function<void()> tick = [&] {
    if (++ticks == 5) shell_->quit(0);
    else after(20, tick);
  };
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(run([&] {
              for (int i = 0; i < 3; ++i) EXPECT_TRUE(shell_->toast("Vantorel", "第 " + std::to_string(i) + " 条"));
              after(20, tick);
            }, 60000),
            0);
  EXPECT_EQ(ticks, 5);
  // Three waiting toasts would take 75 s, far beyond this limit; 10 s leaves room for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // At least one and not three: the loop may end before the later toasts have been sent.
  EXPECT_GE(server.calls_seen(), 1u) << "the toast did reach the server";
}

}  // namespace
}  // namespace vantorel::testing
