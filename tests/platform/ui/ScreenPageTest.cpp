/*
 * Checks how the device's screen is described as JSON, served over loopback HTTP and operated from
 * a browser page. ScreenElements turns the shown windows into elements with ids, and a tap names
 * such an id; the first tests call it directly. The server tests send raw requests while a second
 * thread runs the network service, and the browser tests follow the whole path from a click over
 * the socket to a press on the main thread and back to the page. Small screens and alerts defined
 * here record what reached them.
 */
#include "platform/Image.h"
#include "platform/MainQueue.h"
#include "platform/PngCodec.h"
#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScreenElements.h"
#include "platform/ui/ScreenServer.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Window.h"
#include "tests/support/PlatformWarnings.h"
#include "tests/support/ScreenPageFixture.h"
#include "tests/support/UiDriver.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::screen_page_test {
namespace {

using namespace oxplatform;
using ::testing::HasSubstr;

// S makes a platform string from UTF-8 and Text goes the other way, giving an empty string for
// null.
PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }
std::string Text(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string(); }

// A screen with a label, a button that counts its presses in the label, and
// a secure field.
class CounterScreen : public ViewController {
 public:
  void loadView() override {
    auto root = std::make_shared<View>(Screen::mainScreen().bounds());
    root->setBackgroundColor(MakeColor(1, 1, 1, 1));
    label = std::make_shared<Label>(Rect{20, 100, 280, 30});
    label->setText(S("Waiting"));
    label->setTextColor(MakeColor(0.2, 0.4, 0.6, 1));
    root->addSubview(label);
    button = std::make_shared<Button>(ButtonType::System, Rect{20, 200, 120, 44});
    button->setTitle(S("Press"), ControlState::kNormal);
    // The action holds a bare pointer to the screen, so the screen must outlive any press. The
    // thread is noted at the press itself, because a tap from the page starts on another thread.
    button->addAction(
        [this](Control&) {
          ++presses;
          pressedOnTheMainThread = IsMainThread();
          label->setText(S("Pressed " + std::to_string(presses)));
        },
        ControlEvent::kTouchUpInside);
    root->addSubview(button);
    field = std::make_shared<TextField>(Rect{20, 300, 200, 30});
    field->setSecureTextEntry(true);
    // The text has seven characters; the tests look for seven dots and for the absence of this
    // word.
    field->setText(S("hunter2"));
    root->addSubview(field);
    setView(root);
  }

  std::shared_ptr<Label> label;
  std::shared_ptr<Button> button;
  std::shared_ptr<TextField> field;
  int presses = 0;
  bool pressedOnTheMainThread = false;
};

// The counter screen in a shown window.
struct CounterWindow {
  // Asking for the view at the end makes sure that it is loaded, so label, button and field are
  // set before a test uses them.
  CounterWindow() {
    screen = std::make_shared<CounterScreen>();
    window = std::make_shared<Window>();
    window->setRootViewController(screen);
    window->makeKeyAndVisible();
    screen->view();
  }
  // A test may end with an alert still up, so that is dismissed before its window is hidden.
  ~CounterWindow() {
    if (screen->presentedViewController()) screen->dismissViewControllerAnimated(false);
    window->setHidden(true);
  }
  std::shared_ptr<CounterScreen> screen;
  std::shared_ptr<Window> window;
};

// The alert of a decision, recording which action ran and where.
struct Decision {
  std::shared_ptr<AlertController> alert;
  std::vector<std::string> chosen;
  bool onTheMainThread = false;

  // Both actions capture this object's address, so a Decision must stay where it is and live until
  // its alert can no longer be tapped. Deny is added first, which makes it action 0 in the
  // description and Allow action 1.
  explicit Decision(AlertControllerStyle style) {
    alert = AlertController::alertControllerWithTitle(S("Let the partner in?"), S("Partner 123 456 789 asks"),
                                                      style);
    for (const auto& [title, kind] : {std::pair{"Deny", AlertActionStyle::Cancel},
                                      std::pair{"Allow", AlertActionStyle::Default}}) {
      alert->addAction(AlertAction::actionWithTitle(S(title), kind, [this](AlertAction& action) {
        chosen.push_back(Text(action.title()));
        onTheMainThread = IsMainThread();
      }));
    }
  }
};

// Text that does not parse fails the test but does not stop it; the caller goes on with whatever
// value was read.
Json::Value Parse(const std::string& json) {
  Json::Value value;
  EXPECT_TRUE(Json::Reader().parse(json, value)) << json;
  return value;
}

// The described element that shows the text; null when none.
Json::Value Showing(const Json::Value& description, const std::string& text) {
  // The first match wins. An element without a text member reads as an empty string and is passed
  // over, and looking up an id in the null returned for no match gives 0.
  for (const auto& view : description["views"]) {
    if (view["text"].asString() == text) return view;
  }
  return Json::Value();
}

TEST(ScreenElementsTest, TheDescriptionHoldsWhatTheWindowsShowInScreenPoints) {
  UiDriver ui;
  CounterWindow shown;
  ui.Pump();
  ScreenElements elements;
  const Json::Value description = Parse(elements.Capture().json);
  EXPECT_TRUE(description["live"].asBool());
  EXPECT_EQ(description["width"].asDouble(), Screen::mainScreen().bounds().width);

  const Json::Value label = Showing(description, "Waiting");
  ASSERT_FALSE(label.isNull()) << description;
  EXPECT_EQ(label["kind"].asString(), "label");
  EXPECT_EQ(label["x"].asDouble(), 20);
  EXPECT_EQ(label["y"].asDouble(), 100);
  EXPECT_EQ(label["w"].asDouble(), 280);
  // The colour parts are scaled to 255: 0.2 gives 51, 0.4 gives 102 and 0.6 gives 153.
  EXPECT_EQ(label["color"].asString(), "rgba(51,102,153,1)");
  // No font is set on the label, so this is the size it has by default.
  EXPECT_EQ(label["size"].asDouble(), 17);

  const Json::Value button = Showing(description, "Press");
  ASSERT_FALSE(button.isNull());
  EXPECT_EQ(button["kind"].asString(), "button");
  EXPECT_TRUE(button["tap"].asBool());
  // The secure field shows one dot per character, never its text.
  EXPECT_FALSE(Showing(description, "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
                                    "\xE2\x80\xA2")
                   .isNull());
  // The whole JSON is searched, so the secret may not turn up under some other member either.
  EXPECT_EQ(elements.Capture().json.find("hunter2"), std::string::npos);

  // A view moved within a moved superview: its place on the screen.
  auto box = std::make_shared<View>(Rect{10, 400, 100, 100});
  auto inner = std::make_shared<Label>(Rect{5, 6, 50, 20});
  inner->setText(S("inner"));
  box->addSubview(inner);
  shown.screen->view()->addSubview(box);
  const Json::Value moved = Showing(Parse(elements.Capture().json), "inner");
  // The offsets of the superviews add up: 10 + 5 = 15 across and 400 + 6 = 406 down.
  EXPECT_EQ(moved["x"].asDouble(), 15);
  EXPECT_EQ(moved["y"].asDouble(), 406);
  // Hidden views are not described.
  box->setHidden(true);
  // Only the outer box is hidden; the label inside must vanish with it although its own flag is
  // unchanged.
  EXPECT_TRUE(Showing(Parse(elements.Capture().json), "inner").isNull());
}

// A view that places its label when laid out.
class PlacingView : public View {
 public:
  // The label starts without a frame. Only layoutSubviews gives it one, so its described position
  // shows whether layout has run.
  PlacingView() : View(Rect{0, 0, 300, 300}), label(std::make_shared<Label>()) {
    label->setText(S("placed"));
    addSubview(label);
  }
  void layoutSubviews() override { label->setFrame(Rect{5, 7, 100, 20}); }
  std::shared_ptr<Label> label;
};

// A view of a presented screen that asks for layout after the screen came
// up is laid out before it is described, as a window's are.
TEST(ScreenElementsTest, WhatIsPresentedIsLaidOutBeforeItIsDescribed) {
  UiDriver ui;
  CounterWindow shown;
  auto presented = std::make_shared<ViewController>();
  ASSERT_TRUE(shown.screen->presentViewController(presented, false));
  ui.Pump();
  auto placing = std::make_shared<PlacingView>();
  presented->view()->addSubview(placing);
  // Nothing is pumped after this request, so the layout has to be done by Capture itself. Without
  // it the label would be described with its empty first frame.
  placing->setNeedsLayout();
  ScreenElements elements;
  const Json::Value label = Showing(Parse(elements.Capture().json), "placed");
  ASSERT_FALSE(label.isNull());
  EXPECT_EQ(label["x"].asDouble(), 5);
  EXPECT_EQ(label["y"].asDouble(), 7);
  EXPECT_EQ(label["w"].asDouble(), 100);
}

TEST(ScreenElementsTest, TapsReachTheElementTheUserSawAndNothingElse) {
  UiDriver ui;
  PlatformWarnings warnings;
  CounterWindow shown;
  ui.Pump();
  ScreenElements elements;
  // The two ids come from two separate captures and are used together below, which works only
  // because an element keeps its id from one capture to the next.
  const std::uint64_t pressId = Showing(Parse(elements.Capture().json), "Press")["id"].asUInt64();
  const std::uint64_t labelId = Showing(Parse(elements.Capture().json), "Waiting")["id"].asUInt64();
  // A button that was not found would read as id 0, and the taps below would then prove nothing.
  ASSERT_NE(pressId, 0u);

  EXPECT_TRUE(elements.Tap(pressId));
  // The press is counted by the time Tap returns; no pump is needed in between.
  EXPECT_EQ(shown.screen->presses, 1);
  // Ids stay while their element stays.
  EXPECT_EQ(Showing(Parse(elements.Capture().json), "Press")["id"].asUInt64(), pressId);
  // The label's text has changed since its id was taken, so the id belongs to the view and not to
  // what it shows.
  EXPECT_EQ(Showing(Parse(elements.Capture().json), "Pressed 1")["id"].asUInt64(), labelId);

  // A label takes no taps; a disabled button refuses; both are one line.
  EXPECT_FALSE(elements.Tap(labelId));
  shown.screen->button->setEnabled(false);
  EXPECT_FALSE(elements.Tap(pressId));
  shown.screen->button->setEnabled(true);
  // The two refused taps leave one line each, with different words. The disabled button is still
  // on screen, so it keeps its id and can be enabled again.
  EXPECT_EQ(warnings.Count("refused the tap"), 1u);
  EXPECT_EQ(warnings.Count("not on screen any more"), 1u);

  // Gone from the screen, the element's id is dead, also when a new button
  // takes its place.
  shown.screen->button->removeFromSuperview();
  // Same frame and same title as the button just removed, so only the identity of the view can
  // tell the two apart. A lookup by place or title would press the wrong one.
  auto other = std::make_shared<Button>(ButtonType::System, Rect{20, 200, 120, 44});
  other->setTitle(S("Press"), ControlState::kNormal);
  int otherPresses = 0;
  other->addAction([&](Control&) { ++otherPresses; }, ControlEvent::kTouchUpInside);
  shown.screen->view()->addSubview(other);
  EXPECT_FALSE(elements.Tap(pressId));
  EXPECT_EQ(shown.screen->presses, 1);
  EXPECT_EQ(otherPresses, 0);
  EXPECT_EQ(warnings.Count("not on screen any more"), 2u);
  // The newcomer gets a fresh id; reusing the old one would let a late tap on the removed button
  // press this one.
  EXPECT_NE(Showing(Parse(elements.Capture().json), "Press")["id"].asUInt64(), pressId);
}

// A table's rows as a person taps them on the page: a tap selects the row
// (the delegate hears it), a switch in a row shows its state and flips.
class RowsScreen : public ViewController, public TableViewDataSource, public TableViewDelegate {
 public:
  void viewDidLoad() override {
    table = std::make_shared<TableView>(view()->bounds(), TableViewStyle::Grouped);
    view()->addSubview(table);
    table->setDataSource(SharedAs<RowsScreen>());
    table->setDelegate(SharedAs<RowsScreen>());
    // The switch is made once and kept by the screen, not by a cell. The data source builds a new
    // cell at each request, and a switch made there would lose its state on a reload.
    toggle = std::make_shared<Switch>();
    auto toolbar = std::make_shared<Toolbar>(Rect{200, 400, 60, 30});
    auto action = BarButtonItem::itemWithSystemItem(BarButtonSystemItem::Action);
    action->setTarget(SharedAs<RowsScreen>(), &RowsScreen::OnAction);
    toolbar->setItems({action});
    view()->addSubview(toolbar);
  }
  void OnAction() { ++actions; }
  // The count is read at each request, so a test can change rows and call reloadData to shrink the
  // table.
  size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return rows; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath at) override {
    auto cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
    cell->textLabel()->setText(S(("Row " + std::to_string(at.row + 1)).c_str()));
    // Only the first row carries the switch, since one view can be in one cell at a time.
    if (at.row == 0) cell->setAccessoryView(toggle);
    return cell;
  }
  void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath at) override { selected.push_back(at.row); }

  size_t rows = 3;
  std::shared_ptr<TableView> table;
  std::shared_ptr<Switch> toggle;
  std::vector<size_t> selected;
  int actions = 0;
};

// The described element of the kind with the title; null when none.
Json::Value Titled(const Json::Value& description, const std::string& kind, const std::string& title) {
  // Cells are found by their title here, whereas Showing compares the text member; the kind keeps
  // other elements with the same title out.
  for (const auto& view : description["views"]) {
    if (view["kind"].asString() == kind && view["title"].asString() == title) return view;
  }
  return Json::Value();
}

TEST(ScreenElementsTest, RowsSwitchesAndToolbarItemsAreOnThePageAndTakeTaps) {
  UiDriver ui;
  PlatformWarnings warnings;
  auto screen = std::make_shared<RowsScreen>();
  auto window = std::make_shared<Window>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  ui.Pump();
  ScreenElements elements;
  Json::Value description = Parse(elements.Capture().json);
  const Json::Value second = Titled(description, "cell", "Row 2");
  ASSERT_FALSE(second.isNull()) << description;
  EXPECT_TRUE(second["tap"].asBool());
  EXPECT_TRUE(elements.Tap(second["id"].asUInt64()));
  // Rows count from zero, so the cell titled Row 2 is index 1.
  EXPECT_EQ(screen->selected, std::vector<size_t>{1});
  EXPECT_EQ(screen->table->indexPathForSelectedRow(), (IndexPath{0, 1}));

  Json::Value toggle;
  // The switch is picked by its kind alone, which is enough because the screen has just one.
  for (const auto& view : description["views"]) {
    if (view["kind"].asString() == "switch") toggle = view;
  }
  ASSERT_FALSE(toggle.isNull());
  EXPECT_FALSE(toggle["on"].asBool());
  EXPECT_TRUE(toggle["tap"].asBool());
  EXPECT_TRUE(elements.Tap(toggle["id"].asUInt64()));
  EXPECT_TRUE(screen->toggle->isOn());
  // The description taken earlier is a copy and still says off, so the new state has to be read
  // from a fresh capture.
  for (const auto& view : Parse(elements.Capture().json)["views"]) {
    if (view["kind"].asString() == "switch") EXPECT_TRUE(view["on"].asBool());
  }
  // The list still holds only the earlier tap on Row 2. Had the switch passed its tap on, row 0
  // would have been added.
  EXPECT_EQ(screen->selected, std::vector<size_t>{1}) << "the switch is no tap on its row";

  // A toolbar's item is on the page too.
  const Json::Value action = Showing(Parse(elements.Capture().json), "Action");
  ASSERT_FALSE(action.isNull());
  EXPECT_EQ(action["kind"].asString(), "item");
  // The toolbar's single item is described at the toolbar's own origin, 200, 400.
  EXPECT_EQ(action["x"].asDouble(), 200);
  EXPECT_EQ(action["y"].asDouble(), 400);
  EXPECT_TRUE(elements.Tap(action["id"].asUInt64()));
  EXPECT_EQ(screen->actions, 1);

  // A row the table no longer shows takes no tap.
  const std::uint64_t third = Titled(Parse(elements.Capture().json), "cell", "Row 3")["id"].asUInt64();
  // The id was taken while three rows were shown. After the reload only Row 1 and Row 2 remain, so
  // the tap finds nothing and the selection list stays as it was.
  screen->rows = 2;
  screen->table->reloadData();
  EXPECT_FALSE(elements.Tap(third));
  EXPECT_EQ(screen->selected, std::vector<size_t>{1});
  EXPECT_EQ(warnings.Count("not on screen any more"), 1u);
  // This test builds its window by hand, without CounterWindow, so it has to hide it itself.
  window->setHidden(true);
}

TEST(ScreenElementsTest, AlertsAndSheetsShowTheirActionsAndTakeTheirTaps) {
  // Screen, window and alert are made anew in each round, so the sheet starts with no trace of the
  // alert before it.
  for (const AlertControllerStyle style : {AlertControllerStyle::Alert, AlertControllerStyle::ActionSheet}) {
    UiDriver ui;
    CounterWindow shown;
    Decision decision(style);
    if (style == AlertControllerStyle::ActionSheet) {
      // The sheet is shown as a popover, which points at a view; the button serves as that view.
      // The presentation controller can be null, hence the check.
      decision.alert->setModalPresentationStyle(ModalPresentationStyle::Popover);
      if (auto* popover = decision.alert->popoverPresentationController()) {
        popover->setSourceView(shown.screen->button);
      }
    }
    ASSERT_TRUE(shown.screen->presentViewController(decision.alert, false));
    ui.Pump();
    ScreenElements elements;
    const Json::Value description = Parse(elements.Capture().json);
    ASSERT_EQ(description["alerts"].size(), 1u) << description;
    const Json::Value alert = description["alerts"][0];
    EXPECT_EQ(alert["sheet"].asBool(), style == AlertControllerStyle::ActionSheet);
    EXPECT_EQ(alert["title"].asString(), "Let the partner in?");
    EXPECT_EQ(alert["message"].asString(), "Partner 123 456 789 asks");
    ASSERT_EQ(alert["actions"].size(), 2u);
    EXPECT_EQ(alert["actions"][0]["title"].asString(), "Deny");
    EXPECT_EQ(alert["actions"][0]["style"].asString(), "cancel");
    EXPECT_EQ(alert["actions"][1]["title"].asString(), "Allow");

    EXPECT_TRUE(elements.Tap(alert["actions"][1]["id"].asUInt64()));
    // The effects of the tap are checked only after a pump: the chosen action has run and the
    // alert is no longer presented.
    ui.Pump();
    EXPECT_EQ(decision.chosen, std::vector<std::string>{"Allow"});
    EXPECT_FALSE(shown.screen->presentedViewController());
    // The alert is gone: its other action with it.
    EXPECT_FALSE(elements.Tap(alert["actions"][0]["id"].asUInt64()));
    EXPECT_EQ(Parse(elements.Capture().json)["alerts"].size(), 0u);
  }
}

// Requests without a browser, straight over HTTP.
class ScreenServerTest : public ::testing::Test {
 protected:
  // The work guard must exist before the thread starts, or run() could return at once for lack of
  // work. Port 0 lets the system pick a free port, which the tests then ask of the server, so
  // parallel runs do not collide.
  void SetUp() override {
    work.emplace(service.get_executor());
    thread = std::thread([this] { service.run(); });
    std::string error;
    server = ScreenServer::Start(service, 0, &error);
    ASSERT_TRUE(server) << error;
  }
  // The order matters. The server is stopped and released while the service still runs, then the
  // guard is dropped so that run() can return, and only then is the thread joined; joining first
  // would wait for ever. The last pump comes when the service thread can no longer add to the main
  // queue.
  void TearDown() override {
    if (server) server->Stop();
    server.reset();
    work.reset();
    thread.join();
    ui.Pump();
  }

  // Sends one request and waits for its answer with blocking calls, so the client's own io_context
  // is never run. An empty host stands for the server's true address. Giving an origin also turns
  // the request into a WebSocket upgrade, as a browser would send it.
  boost::beast::http::response<boost::beast::http::string_body> Get(
      const std::string& target, boost::beast::http::verb verb = boost::beast::http::verb::get,
      const std::string& host = {}, const std::string& origin = {}) {
    namespace http = boost::beast::http;
    boost::asio::io_context client;
    boost::asio::ip::tcp::socket socket(client);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, host.empty() ? "127.0.0.1:" + std::to_string(server->port()) : host);
    if (!origin.empty()) {
      request.set(http::field::origin, origin);
      request.set(http::field::connection, "Upgrade");
      request.set(http::field::upgrade, "websocket");
      request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
      request.set(http::field::sec_websocket_version, "13");
    }
    http::write(socket, request);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    boost::beast::error_code ec;
    http::read(socket, buffer, response, ec);
    return response;
  }

  UiDriver ui;
  // The service is declared before the guard and the server that refer to it, so it is destroyed
  // after them.
  boost::asio::io_context service;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work;
  std::thread thread;
  std::shared_ptr<ScreenServer> server;
};

TEST_F(ScreenServerTest, OnlyRequestsWithTheTokenAreAnsweredOnLoopback) {
  namespace http = boost::beast::http;
  const std::string token = server->token();
  ASSERT_EQ(token.size(), 32u);
  EXPECT_EQ(server->address(), "http://127.0.0.1:" + std::to_string(server->port()) + "/?t=" + token);
  // The page's own origin. The socket case without a token uses it so that the missing token is
  // the only thing wrong.
  const std::string local = "http://127.0.0.1:" + std::to_string(server->port());
  struct Case {
    std::string what;
    std::string target;
    http::verb verb;
    std::string host;
    std::string origin;
    unsigned status;
  };
  // The refused cases differ from a good request in one point, so a status can be traced to its
  // cause. The 404 and 405 rows carry the right token: without it the answer would be 403. The
  // short token has 31 of the 32 characters, so a match on a prefix is not enough.
  const Case cases[] = {
      {"no token", "/", http::verb::get, "", "", 403},
      {"no token for the socket", "/ws", http::verb::get, "", local, 403},
      {"a wrong token", "/?t=" + std::string(32, '0'), http::verb::get, "", "", 403},
      {"a token cut short", "/?t=" + token.substr(0, 31), http::verb::get, "", "", 403},
      {"another host name", "/?t=" + token, http::verb::get, "screens.example:80", "", 403},
      {"a socket from another page", "/ws?t=" + token, http::verb::get, "", "http://screens.example", 403},
      {"a post", "/?t=" + token, http::verb::post, "", "", 405},
      {"an unknown path", "/other?t=" + token, http::verb::get, "", "", 404},
      {"an image that is not there", "/image/0?t=" + token, http::verb::get, "", "", 404},
      {"the page", "/?t=" + token, http::verb::get, "", "", 200},
  };
  for (const Case& c : cases) {
    const auto response = Get(c.target, c.verb, c.host, c.origin);
    EXPECT_EQ(response.result_int(), c.status) << c.what;
  }
  // The page brings everything it runs and loads nothing from elsewhere.
  const auto page = Get("/?t=" + token);
  EXPECT_THAT(std::string(page[http::field::content_type]), HasSubstr("text/html"));
  // With this policy the browser itself blocks whatever the page does not expressly allow; the two
  // searches below check the text of the page as well.
  EXPECT_THAT(std::string(page["Content-Security-Policy"]), HasSubstr("default-src 'none'"));
  EXPECT_EQ(page.body(), ScreenServer::PageHtml());
  EXPECT_EQ(page.body().find("src=\"http"), std::string::npos);
  EXPECT_EQ(page.body().find("<script src"), std::string::npos);

  // Every server makes a token of its own.
  std::string error;
  // Two servers can share one service, and port 0 keeps the second away from the port the first is
  // using.
  const auto second = ScreenServer::Start(service, 0, &error);
  ASSERT_TRUE(second) << error;
  EXPECT_NE(second->token(), token);
  // TearDown stops only the fixture's own server, so this one is stopped here.
  second->Stop();
}

// Connections that never show the token cannot hold the page: more idle ones
// than the page may have at once, and the page still loads; each idle one is
// closed by the server (to make room, or when its request head is overdue).
TEST_F(ScreenServerTest, IdleConnectionsWithoutTheTokenDoNotKeepThePageFromLoading) {
  boost::asio::io_context client;
  // The vector keeps the sockets open; letting one go out of scope would close it and free its
  // place on the server.
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 40; ++i) {
    idle.emplace_back(client);
    idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
  }
  // Asked while the test still holds its ends of all 40 connections, so the answer cannot be owed
  // to a client that left.
  EXPECT_EQ(Get("/?t=" + server->token()).result_int(), 200u);
  for (auto& socket : idle) {
    char byte = 0;
    boost::beast::error_code ec;
    // Waits for the server's close.
    EXPECT_EQ(socket.read_some(boost::asio::buffer(&byte, 1), ec), 0u);
    // A close by the peer can show up as an orderly end or as a reset, and both count. A read that
    // brought data would fail the check above.
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  }
}

TEST_F(ScreenServerTest, ATakenPortIsReportedAndAStoppedServerAnswersNoMore) {
  std::string error;
  // The fixture's server still listens on this port, so a second start on it returns null, and the
  // error names the port.
  EXPECT_FALSE(ScreenServer::Start(service, server->port(), &error));
  EXPECT_THAT(error, HasSubstr(std::to_string(server->port())));
  // The port is noted before the stop, so the check does not depend on what a stopped server
  // reports.
  const std::uint16_t port = server->port();
  server->Stop();
  boost::asio::io_context client;
  boost::asio::ip::tcp::socket socket(client);
  boost::beast::error_code ec;
  // The overload with an error code is used because a refused connection is the expected outcome
  // here and must not throw.
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  EXPECT_TRUE(ec) << "still listening after the stop";
}

// The page in the browser.
using ScreenBrowserTest = ScreenPageTest;

TEST_F(ScreenBrowserTest, WithoutTheTokenThePageIsForbidden) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  EXPECT_EQ(browser->Open(base + "/"), 403) << browser->error();
  EXPECT_EQ(browser->Text("body"), "forbidden\n");
  Shot("forbidden");
  EXPECT_EQ(browser->Open(base + "/?t=" + std::string(32, 'a')), 403);
  // The token without its first character: a match on the tail is no better than one on the start.
  EXPECT_EQ(browser->Open(base + "/ws?t=" + server->token().substr(1)), 403);
}

TEST_F(ScreenBrowserTest, ThePageFollowsTheScreenAndItsClicksAreTheToolkitsTaps) {
  CounterWindow shown;
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(WaitShown("label", "Waiting"));
  // Laid out at the controller's frames on the phone-sized page.
  EXPECT_EQ(browser->Attribute(ElementShowing("label", "Waiting"), "data-frame"), "20,100,280,30");
  // The same 0.2, 0.4, 0.6 as in the JSON, now as the browser computed it.
  EXPECT_EQ(browser->Style(ElementShowing("label", "Waiting"), "color"), "rgb(51, 102, 153)");
  Shot("counter");

  // No reload: what the page script holds survives every change.
  browser->Evaluate("window.keptAcrossChanges = 7");
  // Taps one after the other over the one socket: each comes through at
  // once, and the socket stays (a dropped one would come back only after a
  // second and lose what was sent meanwhile).
  for (int press = 1; press <= 3; ++press) {
    // The id is read from the page in each round. The script ends in true because send itself
    // returns nothing, and the test needs a value to tell that it ran.
    ASSERT_TRUE(browser->Evaluate("socket.send('tap " + browser->Attribute(ButtonTitled("Press"), "data-id") +
                                  "'), true")
                    .asBool());
    // This thread is the main thread, and the press happens only while its queue is run, so
    // waiting without running it would time out.
    ASSERT_TRUE(RunMainQueueUntil([&] { return shown.screen->presses == press; }, std::chrono::seconds(10)))
        << "press " << press;
  }
  // The fourth press is a click on the page's button instead of a message sent by script, hence
  // the label reads Pressed 4.
  ASSERT_TRUE(ClickButton("Press"));
  ASSERT_TRUE(WaitShown("label", "Pressed 4"));
  EXPECT_EQ(shown.screen->presses, 4);
  EXPECT_TRUE(shown.screen->pressedOnTheMainThread);
  // One connection since the page was opened: the socket was never dropped and made again.
  EXPECT_EQ(browser->Attribute("body", "data-connections"), "1");
  // Nothing on the page asks for this change; it has to be pushed to the browser.
  shown.screen->label->setText(S("Changed by the device"));
  ASSERT_TRUE(WaitShown("label", "Changed by the device"));
  // A reload would have made a new window object and lost the 7.
  EXPECT_EQ(browser->Evaluate("window.keptAcrossChanges").asInt(), 7);

  // An alert the device shows: its buttons are the actions.
  for (const AlertControllerStyle style : {AlertControllerStyle::Alert, AlertControllerStyle::ActionSheet}) {
    Decision decision(style);
    ASSERT_TRUE(shown.screen->presentViewController(decision.alert, false));
    ASSERT_TRUE(browser->WaitText(".alert .title", "Let the partner in?")) << browser->error();
    EXPECT_EQ(browser->Text(".alert .message"), "Partner 123 456 789 asks");
    EXPECT_EQ(browser->Attribute(".alert", "data-kind"), style == AlertControllerStyle::Alert ? "alert" : "sheet");
    Shot(style == AlertControllerStyle::Alert ? "alert" : "sheet");
    // The alert is answered with Deny and the sheet with Allow, so both actions are used from the
    // page. The next round presents its own alert, so the page must be rid of this one first.
    ASSERT_TRUE(ClickButton(style == AlertControllerStyle::Alert ? "Deny" : "Allow"));
    ASSERT_TRUE(browser->WaitFor("body:not(:has(.alert))"));
    EXPECT_EQ(decision.chosen,
              std::vector<std::string>{style == AlertControllerStyle::Alert ? "Deny" : "Allow"});
    EXPECT_TRUE(decision.onTheMainThread);
    EXPECT_FALSE(shown.screen->presentedViewController());
  }
}

// Image views on the page as the toolkit shows them: the image stretched to
// the view's frame (scale to fill, the default), a stretchable image over its
// whole frame; and when the views change so that an image's number names
// another file, the page shows that file, not what it loaded for the number
// before.
TEST_F(ScreenBrowserTest, ImageViewsFillTheirFramesAndShowTheirOwnFiles) {
  const auto image = [](const std::string& name, std::uint8_t red, std::uint8_t green) {
    std::vector<std::uint8_t> rgba;
    // 64 equal, opaque pixels of four bytes each; with one flat colour, any point inside the drawn
    // image tells which file it is.
    for (int i = 0; i < 8 * 8; ++i) rgba.insert(rgba.end(), {red, green, 0, 255});
    std::vector<std::uint8_t> png;
    std::string error;
    EXPECT_TRUE(PngCodec::Encode(rgba.data(), 8, 8, true, png, error)) << error;
    const std::filesystem::path path = Scratch() / name;
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before the image is read from it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                 static_cast<std::streamsize>(png.size()));
    return Image::imageWithContentsOfFile(path);
  };
  const ImageRef red = image("red.png", 255, 0);
  const ImageRef green = image("green.png", 0, 255);
  ASSERT_TRUE(red && green);
  // The page's colour at the middle of the element, once its images are drawn.
  const auto colourAt = [&](const std::string& selector, double dx) -> std::string {
    // The script waits for unfinished images to decode and then for two animation frames, so the
    // shot is taken after they were painted. It returns the point in CSS pixels together with the
    // device pixel ratio.
    const Json::Value at = browser->Evaluate(R"JS((async () => {
      const element = document.querySelector(')JS" + selector + R"JS(');
      if (!element) return null;
      for (const img of document.images) { if (!img.complete) await img.decode().catch(() => {}); }
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const box = element.getBoundingClientRect();
      return { x: box.left + box.width * )JS" + std::to_string(dx) + R"JS(, y: box.top + box.height / 2,
               scale: window.devicePixelRatio };
    })())JS");
    // Failures come back as text in place of a colour, so the comparison that fails prints the
    // reason.
    if (!at.isObject()) return "no element " + selector + ": " + browser->error();
    const std::filesystem::path shot = Shot("images");
    std::ifstream file(shot, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    PngCodec::Pixels pixels;
    std::string error;
    if (!PngCodec::Decode(png.data(), png.size(), PngCodec::kMaxSide, pixels, error)) return error;
    // The shot is in device pixels. For a box that starts at 20 and is 200 wide, 0.05 gives 20 +
    // 10 = 30, which is pixel 60 at a scale of 2.
    const auto x = static_cast<std::uint32_t>(at["x"].asDouble() * at["scale"].asDouble());
    const auto y = static_cast<std::uint32_t>(at["y"].asDouble() * at["scale"].asDouble());
    if (x >= pixels.width || y >= pixels.height) return "outside the shot";
    const std::uint8_t* pixel = &pixels.rgba[(static_cast<size_t>(y) * pixels.width + x) * 4];
    // The limits leave room for small changes of colour in the browser's drawing; anything between
    // red and green is reported as other.
    return pixel[0] > 200 && pixel[1] < 60 ? "red" : pixel[1] > 200 && pixel[0] < 60 ? "green" : "other";
  };

  CounterWindow shown;
  auto view = std::make_shared<ImageView>(red);
  // The square image in a 200 by 40 frame would be 40 wide if fitted, covering 80 to 120 when
  // centred. The point at 5 percent, 10 from the left, is covered only when the image is
  // stretched.
  view->setFrame({20, 400, 200, 40});
  shown.screen->view()->addSubview(view);
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  const std::string at = "[data-kind=\"image\"][data-frame=\"20,400,200,40\"]";
  ASSERT_TRUE(browser->WaitFor(at)) << browser->error();
  // Near its left end: an image fitted (not stretched) would leave it empty.
  EXPECT_EQ(colourAt(at, 0.05), "red");

  // Another file takes the first number: the page shows it.
  view->removeFromSuperview();
  auto other = std::make_shared<ImageView>(green->stretchableImageWithLeftCapWidth(3, 3));
  other->setFrame({20, 460, 200, 40});
  shown.screen->view()->addSubview(other);
  ui.Pump();
  // The new view lies at y 460 instead of 400, so this selector cannot match the element of the
  // removed one.
  const std::string otherAt = "[data-kind=\"image\"][data-frame=\"20,460,200,40\"]";
  ASSERT_TRUE(browser->WaitFor(otherAt)) << browser->error();
  EXPECT_EQ(colourAt(otherAt, 0.05), "green");
  // The middle is tested too, since a stretchable image is drawn in parts and its centre could be
  // missing while the left is right.
  EXPECT_EQ(colourAt(otherAt, 0.5), "green");
}

TEST_F(ScreenBrowserTest, StaleTapsAndTapsWithoutAMainLoopAreIgnoredWithOneLine) {
  PlatformWarnings warnings;
  CounterWindow shown;
  ui.Pump();
  ASSERT_TRUE(OpenPage());
  ASSERT_TRUE(browser->WaitFor(ButtonTitled("Press")));
  // Kept from before the removal, since the page will no longer have an element to read it from.
  const std::string id = browser->Attribute(ButtonTitled("Press"), "data-id");
  ASSERT_FALSE(id.empty());

  // The page still shows the button when the device has taken it away.
  shown.screen->button->removeFromSuperview();
  // The page has caught up by now, so a click is no longer possible; the late tap is sent by
  // script with the old id.
  ASSERT_TRUE(browser->WaitFor("body:not(:has([data-title=\"Press\"]))"));
  browser->Evaluate("socket.send('tap " + id + "')");
  ASSERT_TRUE(RunMainQueueUntil([&] { return warnings.Count("not on screen any more") > 0; },
                                std::chrono::seconds(10)));
  // One more pump before counting, so that a second warning still waiting in the queue would be
  // seen.
  ui.Pump();
  EXPECT_EQ(warnings.Count("not on screen any more"), 1u);
  EXPECT_EQ(shown.screen->presses, 0);

  // Once the main loop has quit the page is read-only.
  shown.screen->view()->addSubview(shown.screen->button);
  // The button is back and may have a new id, so the tap below reads it again and does not reuse
  // the old one.
  ASSERT_TRUE(browser->WaitFor(ButtonTitled("Press")));
  // From here nothing may run the main queue for a tap; the refusal has to come without it, and
  // the page learns that it is no longer live.
  QuitMainLoop();
  browser->Evaluate("socket.send('tap " + browser->Attribute(ButtonTitled("Press"), "data-id") + "')");
  EXPECT_TRUE(browser->WaitFor("body[data-live=\"false\"]")) << browser->error();
  Shot("read-only");
  EXPECT_EQ(warnings.Count("read-only"), 1u);
  EXPECT_EQ(shown.screen->presses, 0);
  // Makes this thread the main one again, so the end of this test and the tests after it do not
  // inherit the quit loop.
  AdoptMainThread();
}

}  // namespace
}  // namespace oxtest::screen_page_test
