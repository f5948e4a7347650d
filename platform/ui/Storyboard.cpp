/*
 * Keeps two registries by name, one of shared storyboards and one of nib factories, and makes
 * controllers and views from them on request. A storyboard stores factories, not controllers, so
 * each instantiation runs the scene's factory and then ties the controller to the storyboard and
 * scene identifier. That tie is the source scene under which segues are looked up by FindSegue and
 * EmbedSegues.
 */
#include "platform/ui/Storyboard.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {
namespace {

// Allocated once and not freed, so the registry exists for registrations during static
// initialisation and is still there while other statics are destroyed.
std::map<std::string, std::shared_ptr<Storyboard>>& Storyboards() {
  static auto* storyboards = new std::map<std::string, std::shared_ptr<Storyboard>>;
  return *storyboards;
}

std::map<std::string, Nib::Factory>& Nibs() {
  static auto* nibs = new std::map<std::string, Nib::Factory>;
  return *nibs;
}

}  // namespace

Storyboard::Storyboard(std::string name) : name_(std::move(name)) { OX_MAIN_THREAD_ONLY(); }

void Storyboard::registerStoryboard(const std::shared_ptr<Storyboard>& storyboard) {
  OX_MAIN_THREAD_ONLY();
  if (storyboard) Storyboards()[storyboard->name_] = storyboard;
}

void Storyboard::unregisterStoryboard(const std::string& name) {
  OX_MAIN_THREAD_ONLY();
  Storyboards().erase(name);
}

std::shared_ptr<Storyboard> Storyboard::storyboardWithName(const std::string& name, const std::shared_ptr<Bundle>&) {
  OX_MAIN_THREAD_ONLY();
  const auto it = Storyboards().find(name);
  return it == Storyboards().end() ? nullptr : it->second;
}

const std::string& Storyboard::name() const {
  OX_MAIN_THREAD_ONLY();
  return name_;
}

void Storyboard::addScene(const std::string& identifier, Factory factory) {
  OX_MAIN_THREAD_ONLY();
  scenes_[identifier] = std::move(factory);
}

void Storyboard::setInitialScene(const std::string& identifier) {
  OX_MAIN_THREAD_ONLY();
  // Only the name is stored, so the scene itself may be added later; it is looked up at
  // instantiation.
  initial_ = identifier;
}

void Storyboard::addSegue(const std::string& sourceScene, const std::string& segueIdentifier,
                          const std::string& destinationScene, SegueKind kind) {
  OX_MAIN_THREAD_ONLY();
  // The key is the pair of scene and segue identifier: two scenes may use the same segue
  // identifier, and adding the same pair again replaces the earlier segue.
  segues_[{sourceScene, segueIdentifier}] = Segue{destinationScene, kind, nullptr};
}

void Storyboard::addSegue(const std::string& sourceScene, const std::string& segueIdentifier,
                          const std::string& destinationScene, StoryboardSegue::Factory segueClass) {
  OX_MAIN_THREAD_ONLY();
  segues_[{sourceScene, segueIdentifier}] = Segue{destinationScene, SegueKind::Storyboard, std::move(segueClass)};
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController() {
  return instantiateViewControllerWithIdentifier(initial_);
}

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(const std::string& identifier) {
  OX_MAIN_THREAD_ONLY();
  const auto it = scenes_.find(identifier);
  // An empty std::function would throw when called, so a scene without a factory counts as
  // missing.
  if (it == scenes_.end() || !it->second) return nullptr;
  const Factory factory = it->second;  // a factory may register scenes
  std::shared_ptr<ViewController> controller = factory();
  if (!controller) return nullptr;
  // A scene that another storyboard made (a reference to that storyboard's
  // scene) stays that storyboard's: its segues are found there.
  if (!controller->storyboard_) {
    // Needs the storyboard to be owned by a shared_ptr; on one that is not, shared_from_this
    // throws.
    controller->storyboard_ = shared_from_this();
    controller->storyboardIdentifier_ = identifier;
  }
  return controller;
}

const Storyboard::Segue* Storyboard::FindSegue(const std::string& sourceScene, const std::string& identifier) const {
  const auto it = segues_.find({sourceScene, identifier});
  return it == segues_.end() ? nullptr : &it->second;
}

// The result follows the map's key order, not the order of adding: segues added as "b" then "a"
// come back as "a", "b".
std::vector<std::string> Storyboard::EmbedSegues(const std::string& sourceScene) const {
  std::vector<std::string> identifiers;
  for (const auto& [key, segue] : segues_) {
    if (key.first == sourceScene && segue.kind == SegueKind::Embed) identifiers.push_back(key.second);
  }
  return identifiers;
}

void Nib::registerNib(const std::string& name, Factory factory) {
  OX_MAIN_THREAD_ONLY();
  Nibs()[name] = std::move(factory);
}

void Nib::unregisterNib(const std::string& name) {
  OX_MAIN_THREAD_ONLY();
  Nibs().erase(name);
}

bool Nib::exists(const std::string& name) {
  OX_MAIN_THREAD_ONLY();
  return Nibs().count(name) != 0;
}

std::shared_ptr<View> Nib::load(const std::string& name, ViewController& owner) {
  OX_MAIN_THREAD_ONLY();
  const auto it = Nibs().find(name);
  if (it == Nibs().end() || !it->second) return nullptr;
  // Copied so that a factory that replaces or unregisters its own name does not destroy the
  // function while it runs.
  const Factory factory = it->second;
  return factory(owner);
}

}  // namespace oxplatform
