#pragma once
// Layout constraints: a relation (==, >=, <=) between an attribute of a view
// (an edge, a centre or a size) and an attribute of another view times a
// multiplier plus a constant, or a constant alone, with a priority (1000 is
// required). A view holds the constraints added to it; the views whose
// frames constraints decide do not translate their autoresizing mask into
// constraints (translatesAutoresizingMaskIntoConstraints false).
//
// The layout pass of a view that holds constraints places each of its
// subviews that constraints decide, axis by axis, against views already
// placed (the view itself, its ancestors, views placed by their frames and
// the subviews placed before in the pass): a subview's own constraints and
// the holder's that name it, stronger priority first; a constraint that can
// no longer be met is met as far as the room left allows (a size of at least
// 40 and at most 30 becomes 40 when the stronger says 40). What stays free
// keeps the subview's current frame. Leading is left, trailing right.
//
// constraintsWithVisualFormat reads the visual format language's forms of
// pinning a view to its superview's edges and of sizing it:
// "H:|-(M@P)-[name]-(M@P)-|" and "V:[name(REL M@P)]", margins and sizes a
// number or a metric's name, priorities optional; anything else raises
// std::invalid_argument.
//
// Main thread only.

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace oxplatform {

class View;

enum class LayoutAttribute : int {
  NotAnAttribute = 0,
  Left = 1,
  Right = 2,
  Top = 3,
  Bottom = 4,
  Leading = 5,
  Trailing = 6,
  Width = 7,
  Height = 8,
  CenterX = 9,
  CenterY = 10,
};

enum class LayoutRelation : int { LessThanOrEqual = -1, Equal = 0, GreaterThanOrEqual = 1 };

inline constexpr float kLayoutPriorityRequired = 1000;

class LayoutConstraint : public std::enable_shared_from_this<LayoutConstraint> {
 public:
  // `second` may be null (with NotAnAttribute): the constraint compares with the constant.
  static std::shared_ptr<LayoutConstraint> constraintWithItem(const std::shared_ptr<View>& first,
                                                              LayoutAttribute firstAttribute, LayoutRelation relation,
                                                              const std::shared_ptr<View>& second,
                                                              LayoutAttribute secondAttribute, double multiplier,
                                                              double constant);
  // See above; the metrics by name, the views by name.
  static std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
      const std::string& format, const std::map<std::string, double>& metrics,
      const std::map<std::string, std::shared_ptr<View>>& views);

  LayoutConstraint(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute, LayoutRelation relation,
                   const std::shared_ptr<View>& second, LayoutAttribute secondAttribute, double multiplier,
                   double constant);

  std::shared_ptr<View> firstItem() const { return first_.lock(); }
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutRelation relation() const { return relation_; }
  std::shared_ptr<View> secondItem() const { return second_.lock(); }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  double multiplier() const { return multiplier_; }
  double constant() const { return constant_; }
  // A change asks for a new layout of what the constraint decides.
  void setConstant(double constant);
  float priority() const { return priority_; }
  void setPriority(float priority);

  // The view holding the constraint; none before it was added.
  std::shared_ptr<View> holder() const { return holder_.lock(); }

 private:
  friend class View;
  void AskForLayout() const;

  std::weak_ptr<View> first_;
  LayoutAttribute firstAttribute_;
  LayoutRelation relation_;
  std::weak_ptr<View> second_;
  LayoutAttribute secondAttribute_;
  double multiplier_;
  double constant_;
  float priority_ = kLayoutPriorityRequired;
  std::weak_ptr<View> holder_;
};

// The layout pass of the holder's constrained subviews (View's layout runs it).
void ApplyLayoutConstraints(View& holder);

}  // namespace oxplatform
