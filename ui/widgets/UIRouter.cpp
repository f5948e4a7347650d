/*
 * Builds routers linked from child to parent and answers simple questions about them. The link is
 * weak, so a child does not keep its parent alive and loses it once the parent's last owner lets
 * go.
 */
#include "ui/widgets/UIRouter.h"

#include <utility>

namespace oxgui {

std::shared_ptr<UIRouter> UIRouter::initWithBaseRoute(const std::string& baseRoute,
                                                      std::shared_ptr<UIRouterOptions> options) {
  auto router = std::make_shared<UIRouter>();
  router->currentRoute_ = "";
  router->baseRoute_ = baseRoute;
  router->options_ = std::move(options);
  return router;
}

std::shared_ptr<UIRouter> UIRouter::initWithSubRoute(const std::string&, const std::shared_ptr<UIRouter>& parent) {
  auto router = std::make_shared<UIRouter>();
  router->currentRoute_ = "";
  router->parentRouter_ = parent;
  return router;
}

std::shared_ptr<UIRouter> UIRouter::createSubRouterFor(const std::string& subRoute) {
  // shared_from_this needs this router to be owned by a shared pointer already, as the two init
  // functions provide.
  return initWithSubRoute(subRoute, shared_from_this());
}

bool UIRouter::isSubRouterOf(const std::shared_ptr<UIRouter>& router) const {
  const auto parent = parentRouter_.lock();
  // The live-parent test comes first, or a missing parent would equal a null argument. Only the
  // direct parent counts, not a grandparent.
  return parent && parent == router;
}

// A plain text prefix, not split into path parts: base "/shop" also accepts "/shopping", and an
// empty base accepts every route.
bool UIRouter::canHandleRoute(const std::string& route) const { return route.starts_with(baseRoute_); }

bool UIRouter::registerRoute(const std::string&, Handler) { return false; }

bool UIRouter::executeRoute(const std::string&) { return false; }

bool UIRouter::executeRoute(const std::string&, const std::map<std::string, std::any>&) { return false; }

}  // namespace oxgui
