/*
 * Builds layout constraints, from their parts or from a visual format string, and turns them into
 * subview frames. A changed constant or priority marks the views whose layout pass has to run
 * again. The pass takes the holder's subviews in order and makes each usable constraint a limit on
 * position and size along one axis. Stronger limits cut the axis's region first, and the current
 * frame comes last to settle what is still free. The order of subviews matters too, since a view
 * can be measured against a constrained sibling only after that sibling is placed.
 */
#include "platform/ui/LayoutConstraint.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/View.h"

namespace oxplatform {

// ---- the constraint ----------------------------------------------------------------------------

std::shared_ptr<LayoutConstraint> LayoutConstraint::constraintWithItem(
    const std::shared_ptr<View>& first, LayoutAttribute firstAttribute, LayoutRelation relation,
    const std::shared_ptr<View>& second, LayoutAttribute secondAttribute, double multiplier, double constant) {
  return std::make_shared<LayoutConstraint>(first, firstAttribute, relation, second, secondAttribute, multiplier,
                                            constant);
}

// The items are held weakly, so a constraint doesn't keep its views alive. Without a second view
// the second attribute becomes NotAnAttribute whatever was passed, and layout then compares with
// the constant alone.
LayoutConstraint::LayoutConstraint(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                   LayoutRelation relation, const std::shared_ptr<View>& second,
                                   LayoutAttribute secondAttribute, double multiplier, double constant)
    : first_(first),
      firstAttribute_(firstAttribute),
      relation_(relation),
      second_(second),
      secondAttribute_(second ? secondAttribute : LayoutAttribute::NotAnAttribute),
      multiplier_(multiplier),
      constant_(constant) {}

void LayoutConstraint::setConstant(double constant) {
  OX_MAIN_THREAD_ONLY();
  // Setting the value it already has asks for no layout.
  if (constant_ == constant) return;
  constant_ = constant;
  AskForLayout();
}

void LayoutConstraint::setPriority(float priority) {
  OX_MAIN_THREAD_ONLY();
  if (priority_ == priority) return;
  priority_ = priority;
  AskForLayout();
}

void LayoutConstraint::AskForLayout() const {
  const std::shared_ptr<View> holder = holder_.lock();
  // While no view holds the constraint, a change is just stored.
  if (!holder) return;
  holder->constraintLayoutPending_ = true;
  holder->setNeedsLayout();
  // A view that the constraint places is placed in its superview's pass.
  for (const std::shared_ptr<View>& item : {first_.lock(), second_.lock()}) {
    // A view placed by its own frame isn't moved by constraints, so it needs no pass. The
    // superview matters when a view holds its own width constraint: the holder's pass places the
    // holder's subviews, not the holder itself.
    if (!item || item->translatesAutoresizingMaskIntoConstraints()) continue;
    if (const std::shared_ptr<View> super = item->superview()) {
      super->constraintLayoutPending_ = true;
      super->setNeedsLayout();
    }
  }
}

// ---- the visual format ---------------------------------------------------------------------------

namespace {

// A cursor over the format: Take moves on only when the text matches, and Fail reports the
// position reached. It keeps references to the format and the metrics, so both must outlive it.
class FormatReader {
 public:
  FormatReader(const std::string& format, const std::map<std::string, double>& metrics)
      : format_(format), metrics_(metrics) {}

  bool Take(const std::string& text) {
    // The position never goes past the end, where compare would throw out_of_range; at the end
    // itself a text that isn't empty just fails to match.
    if (format_.compare(at_, text.size(), text) != 0) return false;
    at_ += text.size();
    return true;
  }
  bool AtEnd() const { return at_ == format_.size(); }
  char Peek() const { return at_ < format_.size() ? format_[at_] : '\0'; }
  [[noreturn]] void Fail(const std::string& why) const {
    throw std::invalid_argument("constraintsWithVisualFormat: " + why + " at " + std::to_string(at_) + " in \"" +
                                format_ + "\"");
  }
  std::string Name() {
    const std::size_t start = at_;
    // The cast is needed because isalnum is undefined for a negative char.
    while (at_ < format_.size() && (std::isalnum(static_cast<unsigned char>(format_[at_])) || format_[at_] == '_')) {
      ++at_;
    }
    if (at_ == start) Fail("a name expected");
    return format_.substr(start, at_ - start);
  }
  // A number or a metric's name.
  double Value() {
    const char c = Peek();
    // The first character decides between number and metric, so a metric whose name starts with a
    // digit can't be reached. In "|--5-[a]" the connection takes the first minus and the second is
    // the number's sign, which gives a margin of -5.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '.') {
      const char* begin = format_.c_str() + at_;
      char* end = nullptr;
      const double value = std::strtod(begin, &end);
      if (end == begin) Fail("a number expected");
      at_ += static_cast<std::size_t>(end - begin);
      return value;
    }
    const std::string name = Name();
    const auto metric = metrics_.find(name);
    if (metric == metrics_.end()) Fail("no metric \"" + name + "\"");
    return metric->second;
  }
  // [relation] value [@priority]
  struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    double value = 0;
    float priority = kLayoutPriorityRequired;
  };
  // A missing relation sign leaves the default, equal. Value and priority may both be metrics:
  // with low as 250, ">=40@low" reads as at least 40 at priority 250.
  Predicate ReadPredicate() {
    Predicate predicate;
    if (Take("==")) {
      predicate.relation = LayoutRelation::Equal;
    } else if (Take(">=")) {
      predicate.relation = LayoutRelation::GreaterThanOrEqual;
    } else if (Take("<=")) {
      predicate.relation = LayoutRelation::LessThanOrEqual;
    }
    predicate.value = Value();
    if (Take("@")) predicate.priority = static_cast<float>(Value());
    return predicate;
  }

 private:
  const std::string& format_;
  const std::map<std::string, double>& metrics_;
  std::size_t at_ = 0;
};

}  // namespace

std::vector<std::shared_ptr<LayoutConstraint>> LayoutConstraint::constraintsWithVisualFormat(
    const std::string& format, const std::map<std::string, double>& metrics,
    const std::map<std::string, std::shared_ptr<View>>& views) {
  FormatReader reader(format, metrics);
  bool horizontal = true;
  if (reader.Take("V:")) {
    horizontal = false;
  } else {
    // The result is ignored because a format without an axis prefix is horizontal as well.
    reader.Take("H:");
  }
  const LayoutAttribute leading = horizontal ? LayoutAttribute::Leading : LayoutAttribute::Top;
  const LayoutAttribute trailing = horizontal ? LayoutAttribute::Trailing : LayoutAttribute::Bottom;
  const LayoutAttribute size = horizontal ? LayoutAttribute::Width : LayoutAttribute::Height;

  std::vector<std::shared_ptr<LayoutConstraint>> made;
  const auto add = [&](std::shared_ptr<LayoutConstraint> constraint, float priority) {
    // Written straight to the field, as a constraint that no view holds yet has no layout to ask
    // for.
    constraint->priority_ = priority;
    made.push_back(std::move(constraint));
  };
  // The connection "-(M@P)-" or "-M-": its margin and priority.
  const auto connection = [&]() -> FormatReader::Predicate {
    if (!reader.Take("-")) reader.Fail("\"-\" expected");
    FormatReader::Predicate predicate;
    if (reader.Take("(")) {
      predicate = reader.ReadPredicate();
      if (!reader.Take(")")) reader.Fail("\")\" expected");
    } else {
      // A bare margin takes no relation or priority; "-20@250-" fails at the "@", and "-(20@250)-"
      // is the form that works.
      predicate.value = reader.Value();
    }
    if (!reader.Take("-")) reader.Fail("\"-\" expected");
    return predicate;
  };

  const bool fromSuperview = reader.Take("|");
  std::optional<FormatReader::Predicate> before;
  if (fromSuperview) before = connection();
  if (!reader.Take("[")) reader.Fail("\"[\" expected");
  const std::string name = reader.Name();
  const auto found = views.find(name);
  // A null view under the name counts as a missing one.
  if (found == views.end() || !found->second) reader.Fail("no view \"" + name + "\"");
  const std::shared_ptr<View> view = found->second;
  if (reader.Take("(")) {
    const FormatReader::Predicate predicate = reader.ReadPredicate();
    if (!reader.Take(")")) reader.Fail("\")\" expected");
    add(constraintWithItem(view, size, predicate.relation, nullptr, LayoutAttribute::NotAnAttribute, 1,
                           predicate.value),
        predicate.priority);
  }
  if (!reader.Take("]")) reader.Fail("\"]\" expected");
  std::optional<FormatReader::Predicate> after;
  if (!reader.AtEnd()) {
    after = connection();
    if (!reader.Take("|")) reader.Fail("\"|\" expected");
  }
  if (!reader.AtEnd()) reader.Fail("the end expected");
  // The superview is looked up only for a margin, so "V:[a(40)]" also works on a view that has
  // none.
  const std::shared_ptr<View> super = (before || after) ? view->superview() : nullptr;
  if ((before || after) && !super) reader.Fail("\"" + name + "\" has no superview");
  if (before) {
    add(constraintWithItem(view, leading, before->relation, super, leading, 1, before->value), before->priority);
  }
  if (after) {
    // The superview goes first here so that a positive margin points inwards and ">=" means at
    // least that margin, as on the leading side.
    add(constraintWithItem(super, trailing, after->relation, view, trailing, 1, after->value), after->priority);
  }
  return made;
}

// ---- the layout pass -----------------------------------------------------------------------------

namespace {

// A half-plane a.p * p + a.s * s <= b of one axis's position p and size s.
struct HalfPlane {
  double ap = 0, as = 0, b = 0;
};

// The furthest position either way and the largest size. It keeps each region closed, so that a
// region can be described by its corners.
constexpr double kBound = 1e7;
constexpr double kEpsilon = 1e-6;

// The region of one view on one axis, cut by half-planes.
class AxisRegion {
 public:
  // Clash tests, ranges and the final point are all worked out from corners, which an open region
  // might lack.
  AxisRegion() {
    // Bounded, and no negative size.
    planes_ = {{1, 0, kBound}, {-1, 0, kBound}, {0, 1, kBound}, {0, -1, 0}};
  }
  // The constraint a.x rel b added as it is when the region keeps a point,
  // else met as far as the region allows.
  void Add(double ap, double as, LayoutRelation relation, double b) {
    // A multiplier of 0 on the view's own side leads here; such a limit has no direction to cut
    // along.
    if (std::abs(ap) < kEpsilon && std::abs(as) < kEpsilon) return;
    // Tried on a copy, so that a clash leaves the region as the stronger constraints made it.
    std::vector<HalfPlane> with = planes_;
    Append(with, ap, as, relation, b);
    if (!Vertices(with).empty()) {
      planes_ = std::move(with);
      return;
    }
    // After a size of at least 50, one of at most 20 leaves no corner. The sizes still open run
    // from 50 to kBound, so 20 is clamped to 50 and the size is pinned there as an equality.
    const auto [low, high] = Range(ap, as);
    const double reachable = std::clamp(b, low, high);
    Append(planes_, ap, as, LayoutRelation::Equal, reachable);
  }
  // A point of the region (the middle of its corners).
  std::pair<double, double> Point() const {
    // The layout pass pins size and position before it asks, so the corners lie together, up to
    // the tolerance, and their mean is that point. A corner found by several pairs of planes does
    // no harm then.
    const auto corners = Vertices(planes_);
    if (corners.empty()) return {0, 0};
    double p = 0, s = 0;
    for (const auto& [cp, cs] : corners) {
      p += cp;
      s += cs;
    }
    return {p / static_cast<double>(corners.size()), s / static_cast<double>(corners.size())};
  }

 private:
  static void Append(std::vector<HalfPlane>& planes, double ap, double as, LayoutRelation relation, double b) {
    // Equal passes both tests and becomes two opposed planes. At least is stored negated: s >= 40
    // becomes -s <= -40.
    if (relation != LayoutRelation::GreaterThanOrEqual) planes.push_back({ap, as, b});
    if (relation != LayoutRelation::LessThanOrEqual) planes.push_back({-ap, -as, -b});
  }
  // Crosses the borders of each pair of planes and keeps the crossings that satisfy all planes. An
  // empty result means the planes have no point in common, which Add takes as a clash. The work
  // grows with the cube of the number of planes, so it suits the short lists of a single view.
  static std::vector<std::pair<double, double>> Vertices(const std::vector<HalfPlane>& planes) {
    std::vector<std::pair<double, double>> corners;
    for (std::size_t i = 0; i < planes.size(); ++i) {
      for (std::size_t j = i + 1; j < planes.size(); ++j) {
        const HalfPlane& u = planes[i];
        const HalfPlane& v = planes[j];
        const double det = u.ap * v.as - u.as * v.ap;
        // Parallel borders, such as the two halves of an equality, have no single crossing.
        if (std::abs(det) < 1e-12) continue;
        const double p = (u.b * v.as - u.as * v.b) / det;
        const double s = (u.ap * v.b - u.b * v.ap) / det;
        const bool inside = std::all_of(planes.begin(), planes.end(), [&](const HalfPlane& h) {
          // The slack grows with the limit as rounding errors do: 0.001 for a limit of 1000.
          // Without it a corner could fail against the very planes that form it.
          return h.ap * p + h.as * s <= h.b + kEpsilon * std::max(1.0, std::abs(h.b));
        });
        if (inside) corners.emplace_back(p, s);
      }
    }
    return corners;
  }
  // A linear expression takes its extremes over a closed region at the corners, so only these are
  // tried.
  std::pair<double, double> Range(double ap, double as) const {
    const auto corners = Vertices(planes_);
    double low = kBound, high = -kBound;
    for (const auto& [p, s] : corners) {
      low = std::min(low, ap * p + as * s);
      high = std::max(high, ap * p + as * s);
    }
    // With no corners low and high are still crossed, and std::clamp must not get a low above its
    // high.
    if (corners.empty()) return {0, 0};
    return {low, high};
  }

  std::vector<HalfPlane> planes_;
};

bool IsHorizontal(LayoutAttribute attribute) {
  switch (attribute) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Right:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::Width:
    case LayoutAttribute::CenterX:
      return true;
    // NotAnAttribute lands here too, so the layout pass rules it out before asking for an axis.
    default:
      return false;
  }
}

// The attribute as coefficients of position and size.
std::pair<double, double> Coefficients(LayoutAttribute attribute) {
  // For position 10 and size 100, Right is 10 + 100 = 110 and CenterX is 10 + 0.5 * 100 = 60.
  switch (attribute) {
    case LayoutAttribute::Left:
    case LayoutAttribute::Leading:
    case LayoutAttribute::Top:
      return {1, 0};
    case LayoutAttribute::Right:
    case LayoutAttribute::Trailing:
    case LayoutAttribute::Bottom:
      return {1, 1};
    case LayoutAttribute::CenterX:
    case LayoutAttribute::CenterY:
      return {1, 0.5};
    case LayoutAttribute::Width:
    case LayoutAttribute::Height:
      return {0, 1};
    case LayoutAttribute::NotAnAttribute:
      break;
  }
  return {0, 0};
}

// The attribute's value of a rectangle.
double ValueOf(const Rect& rect, LayoutAttribute attribute) {
  const bool horizontal = IsHorizontal(attribute);
  const auto [cp, cs] = Coefficients(attribute);
  return horizontal ? cp * rect.x + cs * rect.width : cp * rect.y + cs * rect.height;
}

bool IsAncestorOf(const View& maybe, const View& view) {
  for (const View* up = view.superviewPointer(); up; up = up->superviewPointer()) {
    if (up == &maybe) return true;
  }
  return false;
}

// Where the known view lies in the coordinates of `space` (the placed view's superview).
Rect KnownRect(const View& known, const View& space) {
  // Subview frames are in the holder's own coordinates, so the holder counts by its bounds; its
  // frame is in those of its superview.
  if (&known == &space) return known.bounds();
  return known.convertRectToView(known.bounds(), &space);
}

}  // namespace

void ApplyLayoutConstraints(View& holder) {
  // A copy of the list keeps the loop valid and the views alive while setFrame runs.
  const std::vector<std::shared_ptr<View>> subviews = holder.subviews();
  // With constrained subviews a and then b, a constraint between them is skipped while a is
  // placed; if the holder holds it, it then places b against a.
  std::vector<const View*> placed;
  for (const std::shared_ptr<View>& view : subviews) {
    if (view->translatesAutoresizingMaskIntoConstraints()) continue;
    std::vector<std::shared_ptr<LayoutConstraint>> relevant;
    for (const auto* list : {&holder.constraints(), &view->constraints()}) {
      for (const auto& constraint : *list) {
        if (constraint->firstItem() == view || constraint->secondItem() == view) relevant.push_back(constraint);
      }
    }
    // An other view is usable once it is placed: the view's ancestors, views
    // placed by their frames, subviews placed before in this pass.
    const auto usable = [&](const std::shared_ptr<View>& other) {
      if (!other) return true;
      // The rectangles of the view and its descendants hang on the frame being worked out here, so
      // they can't serve as known values.
      if (other == view || IsAncestorOf(*view, *other)) return false;
      if (IsAncestorOf(*other, *view)) return true;
      if (other->translatesAutoresizingMaskIntoConstraints()) return true;
      return std::find(placed.begin(), placed.end(), other.get()) != placed.end();
    };
    // Stable, so equal priorities keep their order, the holder's constraints before the view's
    // own, and the earlier of two that clash wins.
    std::stable_sort(relevant.begin(), relevant.end(),
                     [](const auto& a, const auto& b) { return a->priority() > b->priority(); });
    AxisRegion horizontal;
    AxisRegion vertical;
    for (const auto& constraint : relevant) {
      const std::shared_ptr<View> first = constraint->firstItem();
      const std::shared_ptr<View> second = constraint->secondItem();
      const bool viewFirst = first == view;
      const std::shared_ptr<View> other = viewFirst ? second : first;
      if (!usable(other) || (!viewFirst && second != view)) continue;
      const LayoutAttribute own = viewFirst ? constraint->firstAttribute() : constraint->secondAttribute();
      const LayoutAttribute theirs = viewFirst ? constraint->secondAttribute() : constraint->firstAttribute();
      if (own == LayoutAttribute::NotAnAttribute) continue;
      // first rel m * second + c, as a.x rel b of the view's position and size.
      const auto [cp, cs] = Coefficients(own);
      // With nothing on the other side the value is 0 and the constant stands alone: width >= 40
      // gives b = 40 whatever the multiplier.
      const double otherValue =
          other && theirs != LayoutAttribute::NotAnAttribute ? ValueOf(KnownRect(*other, holder), theirs) : 0;
      const double m = constraint->multiplier();
      const double c = constraint->constant();
      LayoutRelation relation = constraint->relation();
      double ap = cp, as = cs, b = 0;
      if (viewFirst) {
        b = m * otherValue + c;
      } else {
        // other rel m * own + c  <=>  m * own (flipped rel) other - c
        ap *= m;
        as *= m;
        b = otherValue - c;
        // Changing sides turns the relation round. In a holder 320 wide, holder trailing >= view
        // trailing + 10 becomes position + size <= 310.
        if (relation != LayoutRelation::Equal) {
          relation = relation == LayoutRelation::LessThanOrEqual ? LayoutRelation::GreaterThanOrEqual
                                                                 : LayoutRelation::LessThanOrEqual;
        }
      }
      (IsHorizontal(own) ? horizontal : vertical).Add(ap, as, relation, b);
    }
    // What stays free keeps the current frame: its size first.
    const Rect current = view->frame();
    // Added last, these give way to the constraints: a current width of 250 under a limit of 200
    // becomes 200. The size goes before the position, so a view 80 wide with only its trailing
    // edge pinned at 310 keeps its width and moves to x 230.
    horizontal.Add(0, 1, LayoutRelation::Equal, current.width);
    horizontal.Add(1, 0, LayoutRelation::Equal, current.x);
    vertical.Add(0, 1, LayoutRelation::Equal, current.height);
    vertical.Add(1, 0, LayoutRelation::Equal, current.y);
    const auto [x, width] = horizontal.Point();
    const auto [y, height] = vertical.Point();
    view->setFrame({x, y, width, height});
    // Listed only after setFrame, because later subviews measure against the new frame.
    placed.push_back(view.get());
  }
}

}  // namespace oxplatform
