#pragma once
// A router for addressing screens by route strings: only its skeleton. It
// knows its base route, options and parent, and which routes begin with its
// base; registering and executing routes answer false and do nothing.

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace oxgui {

struct UIRouterOptions {
  bool enableSubRouting = false;
  bool debugMode = false;
  bool verbose = false;
};

class UIRouter : public std::enable_shared_from_this<UIRouter> {
 public:
  using Handler = std::function<void(const std::map<std::string, std::any>& parameters)>;

  static std::shared_ptr<UIRouter> initWithBaseRoute(const std::string& baseRoute,
                                                     std::shared_ptr<UIRouterOptions> options);
  // The sub-route is not kept.
  static std::shared_ptr<UIRouter> initWithSubRoute(const std::string& subRoute,
                                                    const std::shared_ptr<UIRouter>& parent);
  std::shared_ptr<UIRouter> createSubRouterFor(const std::string& subRoute);

  const std::string& currentRoute() const { return currentRoute_; }
  void setCurrentRoute(std::string route) { currentRoute_ = std::move(route); }
  const std::string& baseRoute() const { return baseRoute_; }
  void setBaseRoute(std::string route) { baseRoute_ = std::move(route); }
  const std::shared_ptr<UIRouterOptions>& options() const { return options_; }
  void setOptions(std::shared_ptr<UIRouterOptions> options) { options_ = std::move(options); }
  std::shared_ptr<UIRouter> parentRouter() const { return parentRouter_.lock(); }

  bool isSubRouterOf(const std::shared_ptr<UIRouter>& router) const;
  bool canHandleRoute(const std::string& route) const;
  bool registerRoute(const std::string& route, Handler handler);
  bool executeRoute(const std::string& route);
  bool executeRoute(const std::string& route, const std::map<std::string, std::any>& parameters);

 private:
  std::string currentRoute_;
  std::string baseRoute_;
  std::shared_ptr<UIRouterOptions> options_;
  std::weak_ptr<UIRouter> parentRouter_;
};

}  // namespace oxgui
