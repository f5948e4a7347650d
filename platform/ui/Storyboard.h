#pragma once
// Storyboards and nibs, registered in code by the screens' packages: a
// storyboard is a set of scenes (a controller made by a factory, under an
// identifier), its initial scene and the segues between scenes; a nib makes
// a view for its owner (setting the owner's outlets). Looking up a name that
// was never registered gives nothing; the caller says so. Main thread only.
#include "platform/Bundle.h"
#include "platform/ui/ViewController.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

enum class SegueKind {
  Show,        // pushed in the source's navigation controller, else presented
  Present,     // presented on the source
  Storyboard,  // a segue of its own class (a StoryboardSegue subclass) runs its perform
  // Run by the source itself as its view loads (before its viewDidLoad):
  // the destination is made, prepareForSegue, then it becomes the source's
  // child with its view filling the source's containerViewForEmbedSegue.
  // performSegueWithIdentifier refuses it.
  Embed,
};

class StoryboardSegue {
 public:
  // Makes the segue of a scene's custom segue (SegueKind::Storyboard).
  using Factory = std::function<std::shared_ptr<StoryboardSegue>(
      std::string identifier, std::shared_ptr<ViewController> source, std::shared_ptr<ViewController> destination)>;

  StoryboardSegue(std::string identifier, std::shared_ptr<ViewController> source,
                  std::shared_ptr<ViewController> destination)
      : identifier_(std::move(identifier)), source_(std::move(source)), destination_(std::move(destination)) {}
  virtual ~StoryboardSegue() = default;
  // What a custom segue does (after the source's prepareForSegue); the base does nothing.
  virtual void perform() {}
  const std::string& identifier() const { return identifier_; }
  const std::shared_ptr<ViewController>& sourceViewController() const { return source_; }
  const std::shared_ptr<ViewController>& destinationViewController() const { return destination_; }

 private:
  std::string identifier_;
  std::shared_ptr<ViewController> source_;
  std::shared_ptr<ViewController> destination_;
};

class Storyboard : public std::enable_shared_from_this<Storyboard> {
 public:
  using Factory = std::function<std::shared_ptr<ViewController>()>;

  explicit Storyboard(std::string name);

  // The registry of storyboards by name. A new registration replaces the old.
  static void registerStoryboard(const std::shared_ptr<Storyboard>& storyboard);
  static void unregisterStoryboard(const std::string& name);
  // The registered storyboard; null for an unknown name. The bundle is
  // accepted as the platform's call takes one; storyboards live in code.
  static std::shared_ptr<Storyboard> storyboardWithName(const std::string& name,
                                                        const std::shared_ptr<Bundle>& bundle = nullptr);

  const std::string& name() const;
  void addScene(const std::string& identifier, Factory factory);
  void setInitialScene(const std::string& identifier);
  void addSegue(const std::string& sourceScene, const std::string& segueIdentifier,
                const std::string& destinationScene, SegueKind kind);
  // A custom segue (SegueKind::Storyboard): the factory makes it each time it runs.
  void addSegue(const std::string& sourceScene, const std::string& segueIdentifier,
                const std::string& destinationScene, StoryboardSegue::Factory segueClass);

  // A new controller of the scene; null when there is no such scene. A
  // controller that the scene's factory took from another storyboard (a
  // reference to that storyboard's scene) keeps that storyboard and
  // identifier.
  std::shared_ptr<ViewController> instantiateInitialViewController();
  std::shared_ptr<ViewController> instantiateViewControllerWithIdentifier(const std::string& identifier);

 private:
  friend class ViewController;
  struct Segue {
    std::string destination;
    SegueKind kind;
    StoryboardSegue::Factory segueClass;
  };
  const Segue* FindSegue(const std::string& sourceScene, const std::string& identifier) const;
  // The identifiers of the scene's embed segues, in their order.
  std::vector<std::string> EmbedSegues(const std::string& sourceScene) const;

  std::string name_;
  std::map<std::string, Factory> scenes_;
  std::string initial_;
  std::map<std::pair<std::string, std::string>, Segue> segues_;
};

class Nib {
 public:
  // Makes the nib's view for its owner (and sets the owner's outlets).
  using Factory = std::function<std::shared_ptr<View>(ViewController& owner)>;

  static void registerNib(const std::string& name, Factory factory);
  static void unregisterNib(const std::string& name);
  static bool exists(const std::string& name);
  // The nib's view for the owner; null for an unknown name.
  static std::shared_ptr<View> load(const std::string& name, ViewController& owner);
};

}  // namespace oxplatform
