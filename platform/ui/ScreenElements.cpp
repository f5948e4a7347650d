/*
 * Turns what is on screen into one JSON text and carries the taps and typing that come back by
 * element id to the objects behind those ids. Capture lays out the windows, walks their view trees
 * and presented controllers, and fills the JSON, the image list and two tables of closures, taps_
 * and typing_, in the same pass. Tap and Type run a new Capture before they look an id up, so the
 * tables they read match the present screen. Ids carry over between captures through known_, which
 * remembers objects by address and weak pointer. The helpers above Capture write values as JSON or
 * CSS pieces.
 */
#include "platform/ui/ScreenElements.h"

#include "platform/PlatformException.h"
#include "platform/Screen.h"
#include "platform/Utf8.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Control.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TextView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/UiChanges.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace oxplatform {
namespace {

// A null reference gives an empty string, so callers can pass optional titles and texts straight
// in.
std::string Utf8Of(const PlatformStringRef& text) { return text ? text->ToUtf8() : std::string(); }

// Two decimals at most, without trailing zeros: 12.5 prints as "12.50" and becomes "12.5". JSON
// has no way to write infinity or NaN, so those become 0.
std::string Number(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string text = buffer;
  while (text.back() == '0') text.pop_back();
  // The decimal point stops the loop above, so zeros of the whole part survive: "100.00" shrinks
  // to "100." and then to "100".
  if (text.back() == '.') text.pop_back();
  // A tiny negative such as -0.001 prints as "-0.00" and would end as "-0".
  return text == "-0" ? "0" : text;
}

// The result already carries its JSON quotes, so it goes into Fields::Add; Fields::Text would
// quote it a second time. The colour must not be null, which is why callers test it or put a
// default in its place.
std::string Css(const ColorRef& color) {
  auto channel = [](double value) {
    // Clamping comes before rounding, so components outside 0 to 1 still land in 0 to 255. For
    // example 0.478 * 255 = 121.89 gives 122.
    return std::to_string(static_cast<int>(std::lround(std::clamp(value, 0.0, 1.0) * 255)));
  };
  return "\"rgba(" + channel(color->red) + "," + channel(color->green) + "," + channel(color->blue) + "," +
         Number(std::clamp(color->alpha, 0.0, 1.0)) + ")\"";
}

// How the page fits an image into its view for the view's content mode
// (CSS object-fit, then object-position where it is not centred).
std::string ContentModeFit(ContentMode mode) {
  // The page splits the result at its spaces: the first word becomes object-fit and the rest, if
  // there is any, object-position. A new mode has to keep that form.
  switch (mode) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return "fill";
    case ContentMode::ScaleAspectFit:
      return "contain";
    case ContentMode::ScaleAspectFill:
      return "cover";
    case ContentMode::Center:
      return "none";
    case ContentMode::Top:
      return "none 50% 0";
    case ContentMode::Bottom:
      return "none 50% 100%";
    case ContentMode::Left:
      return "none 0 50%";
    case ContentMode::Right:
      return "none 100% 50%";
    case ContentMode::TopLeft:
      return "none 0 0";
    case ContentMode::TopRight:
      return "none 100% 0";
    case ContentMode::BottomLeft:
      return "none 0 100%";
    case ContentMode::BottomRight:
      return "none 100% 100%";
  }
  // Reached when the value matches none of the enumerators above.
  return "fill";
}

// The caps as a CSS list (top, right, bottom, left), times the scale.
std::string CapList(EdgeInsets caps, double scale) {
  // The order is the one CSS expects for border-image slices and border widths. Caps of top 0,
  // right 10, bottom 0 and left 12 at scale 2 give [0,20,0,24].
  return "[" + Number(caps.top * scale) + "," + Number(caps.right * scale) + "," + Number(caps.bottom * scale) + "," +
         Number(caps.left * scale) + "]";
}

// The image file's key in the page's URLs: the same file, the same key.
std::string ImageKey(const std::filesystem::path& path) {
  // Sixteen hex digits and the terminating zero.
  char buffer[17];
  // The key depends on the path text alone. std::hash promises equal results for equal input just
  // within one run of the program, so a key must not be stored for a later run.
  std::snprintf(buffer, sizeof buffer, "%016llx",
                static_cast<unsigned long long>(std::hash<std::string>{}(path.string())));
  return buffer;
}

// The names are CSS text-align values, which the page assigns unchanged.
const char* AlignmentName(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Center:
      return "center";
    case TextAlignment::Right:
      return "right";
    case TextAlignment::Left:
      // Left shares the return below with values outside the enumerators.
      break;
  }
  return "left";
}

// The fields of one JSON object, written in order.
class Fields {
 public:
  // The value is written as it stands, so it must already be valid JSON: a number, a quoted
  // string, a list or an object. The name is not escaped either and has to be a plain literal.
  Fields& Add(const char* name, const std::string& rawValue) {
    // Empty text means no field has been written yet, so the first call opens the object and later
    // ones put a comma before their field.
    text_ += (text_.empty() ? "{\"" : ",\"");
    text_ += name;
    text_ += "\":";
    text_ += rawValue;
    return *this;
  }
  // Text from the app goes through here, since JsonQuote escapes what would otherwise end the
  // string early.
  Fields& Text(const char* name, const std::string& value) { return Add(name, JsonQuote(value)); }
  Fields& Num(const char* name, double value) { return Add(name, Number(value)); }
  Fields& Bool(const char* name, bool value) { return Add(name, value ? "true" : "false"); }
  // The closing brace is added to a copy; text_ itself stays open. An object without fields comes
  // out as "{}".
  std::string Close() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// What a bar item without a title shows: the name of its system item.
std::string SystemItemName(BarButtonSystemItem item) {
  switch (item) {
    case BarButtonSystemItem::Done: return "Done";
    case BarButtonSystemItem::Cancel: return "Cancel";
    case BarButtonSystemItem::Edit: return "Edit";
    case BarButtonSystemItem::Save: return "Save";
    case BarButtonSystemItem::Add: return "Add";
    case BarButtonSystemItem::Compose: return "Compose";
    case BarButtonSystemItem::Reply: return "Reply";
    case BarButtonSystemItem::Action: return "Action";
    case BarButtonSystemItem::Organize: return "Organize";
    case BarButtonSystemItem::Bookmarks: return "Bookmarks";
    case BarButtonSystemItem::Search: return "Search";
    case BarButtonSystemItem::Refresh: return "Refresh";
    case BarButtonSystemItem::Stop: return "Stop";
    case BarButtonSystemItem::Camera: return "Camera";
    case BarButtonSystemItem::Trash: return "Trash";
    case BarButtonSystemItem::Play: return "Play";
    case BarButtonSystemItem::Pause: return "Pause";
    case BarButtonSystemItem::Rewind: return "Rewind";
    case BarButtonSystemItem::FastForward: return "Fast Forward";
    case BarButtonSystemItem::Undo: return "Undo";
    case BarButtonSystemItem::Redo: return "Redo";
    // Kinds without a name here give an empty text; the two spaces among them are dropped by
    // barItem before it asks for a name.
    default: return "";
  }
}

// An item that has no system item equals neither kind and so counts as a real item.
bool IsSpace(const BarButtonItem& item) {
  return item.systemItem() == BarButtonSystemItem::FixedSpace || item.systemItem() == BarButtonSystemItem::FlexibleSpace;
}

// One step along the chain of presented controllers, null at its end. A controller that names
// itself as presented also counts as the end; otherwise the loops in Capture would stay on it
// forever.
std::shared_ptr<ViewController> Presented(const std::shared_ptr<ViewController>& controller) {
  auto presented = controller ? controller->presentedViewController() : nullptr;
  return presented == controller ? nullptr : presented;
}

}  // namespace

namespace {

// What the view's own drawRect draws (texts, filled and stroked rectangles,
// images) in its coordinates, as a JSON list; empty when it draws nothing.
template <class ImageIndex>
std::string DrawnContent(View& view, ImageIndex& imageOf) {
  // The view draws into a context of its own, and the operations that context has recorded are
  // then translated one by one. Push and pop must stay paired around drawRect, so that drawing
  // done afterwards does not land in this context.
  GraphicsContext* context = GraphicsContext::Create();
  const Rect bounds = view.bounds();
  PushGraphicsContext(context);
  view.drawRect(bounds);
  PopGraphicsContext();
  std::string list;
  for (const DrawOperation& op : context->operations()) {
    // Operations are in the view's bounds coordinates, while the page places them from the view's
    // corner. With a bounds origin of y 100, something drawn at y 120 belongs at 20.
    const Rect at = op.rect.offsetBy(-bounds.x, -bounds.y);
    Fields fields;
    switch (op.kind) {
      case DrawOperation::Kind::DrawText:
        fields.Text("op", "text").Text("text", Utf8Of(op.text.text));
        fields.Add("color", Css(op.text.color ? op.text.color : MakeColor(0, 0, 0, 1)));
        // The operation carries a font name and no weight, so bold is read from the name; the
        // search is case-sensitive.
        fields.Num("size", op.text.fontSize).Bool("bold", op.text.fontName.find("Bold") != std::string::npos);
        fields.Text("align", AlignmentName(op.text.alignment));
        break;
      case DrawOperation::Kind::FillRect:
        // Inside this switch, continue moves on to the next operation, so a rectangle without a
        // colour leaves no entry. It also keeps a null colour away from Css.
        if (!op.color) continue;
        fields.Text("op", "fill").Add("color", Css(op.color));
        break;
      case DrawOperation::Kind::StrokeRect:
        if (!op.color) continue;
        fields.Text("op", "stroke").Add("color", Css(op.color)).Num("width", op.lineWidth);
        break;
      case DrawOperation::Kind::DrawImage: {
        // Asking for the index also enters the file into the capture's image list. A negative
        // answer means there is no file to show, and the operation is skipped.
        const long image = imageOf(op.image);
        if (image < 0) continue;
        fields.Text("op", "image").Num("image", static_cast<double>(image));
        break;
      }
      default:
        continue;
    }
    fields.Num("x", at.x).Num("y", at.y).Num("w", at.width).Num("h", at.height);
    // The bracket goes in with the first operation that is kept, so skipped ones leave neither a
    // stray comma nor an empty entry.
    list += (list.empty() ? "[" : ",") + fields.Close();
  }
  // The loop holds references into the context's operations, so the release has to come after it.
  ContextRelease(context);
  // With nothing kept the result is empty rather than "[]", and the caller then leaves the "drawn"
  // field out.
  return list.empty() ? list : list + "]";
}

}  // namespace

// Decodes one code point at a time and writes it back either escaped or as UTF-8.
std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    std::uint32_t cp = 0;
    // Nothing else in the loop advances p, so it relies on ReadUtf8 to move on even past bytes it
    // cannot read.
    if (!ReadUtf8(p, end, cp)) cp = 0xFFFD;
    switch (cp) {
      case '"':
        out += "\\\"";
        // Continues the while loop, past the general escaping below.
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      default:
        break;
    }
    // JSON forbids raw control characters in strings. U+2028 and U+2029 count as line ends in
    // older JavaScript, and the three markup characters could be read as HTML if the text were
    // placed inside a page.
    if (cp < 0x20 || cp == '<' || cp == '>' || cp == '&' || cp == 0x2028 || cp == 0x2029) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
      out += escaped;
    } else {
      AppendUtf8(out, cp);
    }
  }
  return out + "\"";
}

// Looks first among the ids of the capture under way, then among those of the last one, and hands
// out a new id if both fail. An object met twice in one capture therefore has one id.
std::uint64_t ScreenElements::IdOf(const std::shared_ptr<const void>& object) {
  const void* key = object.get();
  if (const auto it = seen_.find(key); it != seen_.end()) return it->second.id;
  std::uint64_t id = 0;
  // The address alone proves nothing, since a new object may get the memory of a freed one. In
  // that case the old weak pointer locks to null, differs from the object, and a new id is made.
  if (const auto it = known_.find(key); it != known_.end() && it->second.object.lock() == object) {
    id = it->second.id;
  } else {
    // The counter just goes up, so an id given to one object is not handed to another later.
    id = nextId_++;
  }
  // Known holds a weak pointer, so remembering an element does not keep it alive.
  seen_[key] = Known{object, id};
  return id;
}

// The order matters: layout first, so frames are final, then the tables are emptied, then the walk
// fills them again, and at the end the new ids replace the old ones.
ScreenCapture ScreenElements::Capture() {
  OX_MAIN_THREAD_ONLY();
  // Lives until the function returns and so spans the layout, the drawing and the walk.
  const UiChangesMuted muted;
  // What is presented over a window is laid out too: its views are no
  // window's subviews, and a list that gets rows after it came up would
  // show them unplaced.
  for (const auto& window : Window::windows()) {
    window->layoutIfNeeded();
    for (auto presented = Presented(window->rootViewController()); presented; presented = Presented(presented)) {
      // A controller whose view is not loaded is passed over here and again in the walk, so taking
      // a capture does not ask for its view.
      if (presented->isViewLoaded()) presented->view()->layoutIfNeeded();
    }
  }
  ScreenCapture capture;
  // From here on the closures of the previous capture are gone. An element that the walk does not
  // meet again has no entry, which is how Tap and Type notice that it left the screen.
  seen_.clear();
  taps_.clear();
  typing_.clear();
  std::vector<std::string> views;
  std::vector<std::string> alerts;
  // Position of each file in capture.images, so a file shown by several views is listed once.
  std::map<std::filesystem::path, size_t> imageIndex;

  // Gives the number to write for an image, or -1 when there is no image or it has no file behind
  // it.
  auto imageOf = [&](const ImageRef& image) -> long {
    if (!image || image->path().empty()) return -1;
    // The list's size before the push is the index the new path will get. If the path is known,
    // emplace changes nothing and returns the old entry: files A, B, A give 0, 1, 0.
    const auto [it, added] = imageIndex.emplace(image->path(), capture.images.size());
    if (added) capture.images.push_back(image->path());
    return static_cast<long>(it->second);
  };

  auto barItem = [&](const std::shared_ptr<BarButtonItem>& item, const char* side, Rect at) {
    // Spaces take up room but show nothing, so they get neither an id nor an entry.
    if (!item || IsSpace(*item)) return;
    const std::uint64_t id = IdOf(item);
    // The table holds the item weakly; if it is gone by the time of the tap, the closure answers
    // false and Tap reports a refusal.
    taps_[id] = [weak = std::weak_ptr<BarButtonItem>(item)] {
      const auto locked = weak.lock();
      return locked && locked->tap();
    };
    std::string title = Utf8Of(item->title());
    // The item's own title comes first, then the name of its system item.
    if (title.empty() && item->systemItem()) title = SystemItemName(*item->systemItem());
    ImageRef image = item->image();
    // An item built around a button, with no image of its own, borrows the button's image, and its
    // title too if none was found so far.
    if (const auto button = std::dynamic_pointer_cast<Button>(item->customView()); button && !image) {
      image = button->currentImage();
      if (title.empty()) title = Utf8Of(button->currentTitle());
    }
    Fields fields;
    fields.Num("id", static_cast<double>(id)).Num("x", at.x).Num("y", at.y).Num("w", at.width).Num("h", at.height);
    fields.Text("kind", "item").Text("text", title).Text("align", side);
    // This number hides the map of the same name; imageOf still uses the map it captured.
    const long imageIndex = imageOf(image);
    if (imageIndex >= 0) fields.Num("image", static_cast<double>(imageIndex));
    fields.Num("size", 17).Bool("tap", true).Bool("enabled", item->isEnabled());
    views.push_back(fields.Close());
  };

  // What the user types into the element goes in as a paste.
  auto takeTyping = [&](std::uint64_t id, auto weak) {
    // Generic over the pointer type because text fields and text views both offer
    // insertTextByUser. Typing into an element that has since gone answers false.
    typing_[id] = [weak](const PlatformStringRef& text) {
      const auto locked = weak.lock();
      return locked && locked->insertTextByUser(text);
    };
  };

  // The bar's back button, which pops its navigation controller.
  auto backButton = [&](const std::shared_ptr<NavigationBar>& bar, Rect at) {
    // There is no button when the bar has nothing to go back to or is told to hide it.
    const auto back = bar->backItem();
    if (!back || !bar->showsBackButton()) return;
    // The id belongs to the item that lies behind, while the tap goes to the bar, which does the
    // going back.
    const std::uint64_t id = IdOf(back);
    taps_[id] = [weak = std::weak_ptr<NavigationBar>(bar)] {
      const auto locked = weak.lock();
      return locked && locked->tapBackButton();
    };
    // The label is the title of that item's own back button if it has one, then the item's title,
    // then the word "Back".
    std::string title = back->backBarButtonItem() ? Utf8Of(back->backBarButtonItem()->title()) : std::string();
    if (title.empty()) title = Utf8Of(back->title());
    if (title.empty()) title = "Back";
    Fields fields;
    fields.Num("id", static_cast<double>(id)).Num("x", at.x).Num("y", at.y).Num("w", at.width).Num("h", at.height);
    fields.Text("kind", "item").Text("text", title).Text("align", "left");
    fields.Num("size", 17).Bool("tap", true).Bool("enabled", true);
    views.push_back(fields.Close());
  };

  // Depth first, back to front; `origin` is where the tree's top view stands
  // on the screen.
  std::function<void(const std::shared_ptr<View>&, Point)> walk = [&](const std::shared_ptr<View>& view,
                                                                    Point origin) {
    // Returning here drops the whole subtree, so views inside a hidden or fully transparent one
    // get no entry and take no taps.
    if (!view || view->isHidden() || view->alpha() <= 0) return;
    const Rect own = view->convertRectToView(view->bounds(), nullptr);
    const Rect frame = own.offsetBy(origin.x, origin.y);
    const std::uint64_t id = IdOf(view);
    Fields fields;
    fields.Num("id", static_cast<double>(id))
        .Num("x", frame.x)
        .Num("y", frame.y)
        .Num("w", frame.width)
        .Num("h", frame.height);
    // Alpha is written just when it differs from the page's default of fully opaque.
    if (view->alpha() < 1) fields.Num("alpha", view->alpha());
    if (const auto color = view->backgroundColor()) fields.Add("bg", Css(color));
    const Layer& layer = view->layer();
    if (layer.cornerRadius() > 0) fields.Num("radius", layer.cornerRadius());
    // Both are needed: without a colour there would be nothing to pass to Css.
    if (layer.borderWidth() > 0 && layer.borderColor()) {
      fields.Num("border", layer.borderWidth()).Add("borderColor", Css(layer.borderColor()));
    }
    std::string kind = "view";
    // The first cast that succeeds decides the kind, so a class that derives from another one
    // tested here has to be tested before it.
    if (const auto label = std::dynamic_pointer_cast<Label>(view)) {
      kind = "label";
      fields.Text("text", Utf8Of(label->text()));
      fields.Add("color", Css(label->textColor() ? label->textColor() : MakeColor(0, 0, 0, 1)));
      fields.Num("size", label->font()->pointSize()).Bool("bold", label->font()->isBold());
      // The page lets the text wrap whenever this number is not 1.
      fields.Text("align", AlignmentName(label->textAlignment())).Num("lines", label->numberOfLines());
    } else if (const auto field = std::dynamic_pointer_cast<TextField>(view)) {
      kind = "field";
      const std::string text = Utf8Of(field->text());
      // An empty field shows its placeholder in a fixed grey instead of its text colour.
      if (text.empty()) {
        fields.Text("text", Utf8Of(field->placeholder())).Add("color", "\"rgba(142,142,147,1)\"");
      } else {
        std::string shown = text;
        if (field->isSecureTextEntry()) {
          shown.clear();
          // One bullet per UTF-16 unit stands in for the text, so the secret itself does not enter
          // the JSON. A character outside the basic plane takes two units and shows as two
          // bullets.
          for (size_t i = 0, n = field->text()->Utf16().size(); i < n; ++i) shown += "\xE2\x80\xA2";
        }
        fields.Text("text", shown);
        fields.Add("color", Css(field->textColor() ? field->textColor() : MakeColor(0, 0, 0, 1)));
      }
      if (field->font()) fields.Num("size", field->font()->pointSize());
      // A field that fails this test gets no entry in typing_, so Type turns typing into it away.
      if (field->isEnabled() && field->isUserInteractionEnabled()) {
        fields.Bool("typing", true);
        takeTyping(id, std::weak_ptr<TextField>(field));
      }
    } else if (const auto button = std::dynamic_pointer_cast<Button>(view)) {
      kind = "button";
      fields.Text("text", Utf8Of(button->currentTitle()));
      // The colour for the present state comes first, then the tint, then a default blue that Css
      // writes as rgba(0,122,255,1).
      ColorRef color = button->titleColorForState(button->state());
      if (!color) color = button->tintColor();
      if (!color) color = MakeColor(0, 0.478, 1, 1);
      fields.Add("color", Css(color));
      fields.Num("size", button->titleFont()->pointSize()).Bool("bold", button->titleFont()->isBold());
      const long image = imageOf(button->currentImage());
      if (image >= 0) fields.Num("image", static_cast<double>(image));
      const long background = imageOf(button->backgroundImageForState(button->state()));
      if (background >= 0) fields.Num("bgImage", static_cast<double>(background));
    } else if (const auto imageView = std::dynamic_pointer_cast<ImageView>(view)) {
      kind = "image";
      // The highlighted image counts only if the view is highlighted and has one; otherwise the
      // normal image is shown.
      const ImageRef shown = imageView->isHighlighted() && imageView->highlightedImage() ? imageView->highlightedImage()
                                                                                          : imageView->image();
      const long image = imageOf(shown);
      // A valid index also proves that shown is not null, which the use of its caps below depends
      // on.
      if (image >= 0) {
        fields.Num("image", static_cast<double>(image));
        fields.Text("fit", ContentModeFit(imageView->contentMode()));
        // A stretchable image keeps its caps and stretches its middle.
        const EdgeInsets caps = shown->capInsets();
        if (caps.top > 0 || caps.left > 0 || caps.bottom > 0 || caps.right > 0) {
          // Slices are measured in the file's pixels and border widths in points, so the caps are
          // written twice. A cap of 10 at scale 2 is cut at 20 and shown 10 wide.
          fields.Add("caps", CapList(caps, shown->scale())).Add("capWidths", CapList(caps, 1));
        }
      }
    } else if (const auto textView = std::dynamic_pointer_cast<TextView>(view)) {
      kind = "textview";
      // Zero lines makes the page wrap the text.
      fields.Text("text", Utf8Of(textView->text())).Num("lines", 0);
      fields.Add("color", Css(textView->textColor()));
      fields.Num("size", textView->font()->pointSize()).Bool("bold", textView->font()->isBold());
      fields.Text("align", AlignmentName(textView->textAlignment()));
      if (textView->isEditable()) {
        fields.Bool("typing", true);
        takeTyping(id, std::weak_ptr<TextView>(textView));
      }
    } else if (const auto web = std::dynamic_pointer_cast<WebView>(view)) {
      kind = "web";
      fields.Text("text", web->pageText()).Num("lines", 0).Num("size", 12);
      if (!web->anchor().empty()) fields.Text("anchor", web->anchor());
    } else if (const auto activity = std::dynamic_pointer_cast<ActivityIndicatorView>(view)) {
      kind = "activity";
      fields.Bool("animating", activity->isAnimating());
    } else if (const auto bar = std::dynamic_pointer_cast<NavigationBar>(view)) {
      kind = "bar";
      // This may be a second "bg" after the one for the background colour. JSON.parse keeps the
      // later of two equal names, so the bar tint wins and must be written after it.
      if (const auto color = bar->barTintColor()) fields.Add("bg", Css(color));
      if (const auto item = bar->topItem()) fields.Text("text", Utf8Of(item->title()));
      fields.Num("size", 17).Bool("bold", true).Text("align", "center");
    } else if (const auto cell = std::dynamic_pointer_cast<TableViewCell>(view)) {
      // A row of a table: a tap selects it, as the user's finger does.
      kind = "cell";
      // The name is "title" and not "text" because the page keeps a title as a data attribute and
      // draws nothing for it.
      fields.Text("title", Utf8Of(cell->textLabel()->text()));
      const auto table = std::dynamic_pointer_cast<TableView>(cell->superview());
      // Without a table as its direct superview, or without a row in it, the cell is shown but
      // takes no tap.
      if (table && table->indexPathForCell(*cell)) {
        fields.Bool("tap", table->isUserInteractionEnabled());
        taps_[id] = [weakTable = std::weak_ptr<TableView>(table), weakCell = std::weak_ptr<TableViewCell>(cell)] {
          const auto lockedTable = weakTable.lock();
          const auto lockedCell = weakCell.lock();
          if (!lockedTable || !lockedCell) return false;
          // The row is looked up when the tap comes, not stored with the closure, since the cell
          // may stand for another row by then.
          const std::optional<IndexPath> row = lockedTable->indexPathForCell(*lockedCell);
          return row && lockedTable->tapRowAtIndexPath(*row);
        };
      }
    } else {
      // A switch gets its state here and, like the other views without a branch of their own, is
      // still asked for its drawing.
      if (const auto toggle = std::dynamic_pointer_cast<Switch>(view)) {
        kind = "switch";
        fields.Bool("on", toggle->isOn());
      }
      // This runs the view's drawRect during every capture that shows it, including those that Tap
      // and Type start.
      const std::string drawn = DrawnContent(*view, imageOf);
      if (!drawn.empty()) fields.Add("drawn", drawn);
    }
    // Separate from the chain above, so it applies to whatever kind was found there. The closure
    // is stored for disabled controls too; a tap on one is then answered by the control's own
    // tap() instead of being reported as off screen.
    if (const auto control = std::dynamic_pointer_cast<Control>(view)) {
      const bool takesTaps = control->isEnabled() && control->isUserInteractionEnabled();
      fields.Bool("enabled", control->isEnabled()).Bool("tap", takesTaps);
      taps_[id] = [weak = std::weak_ptr<Control>(control)] {
        const auto locked = weak.lock();
        return locked && locked->tap();
      };
    }
    fields.Text("kind", kind);
    // The view goes in before its items and subviews, which gives the back to front order the page
    // draws in.
    views.push_back(fields.Close());
    if (const auto bar = std::dynamic_pointer_cast<NavigationBar>(view)) {
      if (const auto item = bar->topItem()) {
        // A third of the bar, at most 96: a bar 320 wide gives 96, one 240 wide gives 80.
        const double width = std::min(96.0, frame.width / 3);
        backButton(bar, {frame.x + 8, frame.y, width, frame.height});
        barItem(item->leftBarButtonItem(), "left", {frame.x + 8, frame.y, width, frame.height});
        const auto& rights = item->rightBarButtonItems();
        // A single right item gets the same width as the left one. Several share half the bar less
        // the margin, at most 56 each: on a bar 320 wide, two would get 76 and are held to 56,
        // three get about 50.7.
        const double each = rights.size() < 2 ? width : std::min(56.0, (frame.width / 2 - 8) / rights.size());
        // Items are placed from the right edge inwards, the first one outermost. On a bar 320 wide
        // at x 0, two items take 256 to 312 and 200 to 256.
        double right = frame.x + frame.width - 8;
        for (const auto& rightItem : rights) {
          if (IsSpace(*rightItem)) {
            // A space moves the edge by its own width, or by 8 if it has none.
            right -= rightItem->width() > 0 ? rightItem->width() : 8;
            continue;
          }
          barItem(rightItem, "right", {right - each, frame.y, each, frame.height});
          right -= each;
        }
      }
    }
    // A toolbar's items (their custom views are its subviews).
    if (const auto toolbar = std::dynamic_pointer_cast<Toolbar>(view)) {
      const auto& items = toolbar->items();
      const std::vector<Rect> places = toolbar->itemFrames();
      // Items and places are matched by index, and the loop ends with the shorter list. Places are
      // relative to the toolbar, so its screen position is added.
      for (size_t i = 0; i < items.size() && i < places.size(); ++i) {
        if (!items[i]->customView()) barItem(items[i], "center", places[i].offsetBy(frame.x, frame.y));
      }
    }
    // Subviews come after their parent and in their own order, so later ones are drawn over
    // earlier ones.
    for (const auto& sub : view->subviews()) walk(sub, origin);
  };

  auto alertOf = [&](const std::shared_ptr<AlertController>& alert) {
    const std::uint64_t id = IdOf(alert);
    std::vector<std::string> actions;
    for (const auto& action : alert->actions()) {
      const std::uint64_t actionId = IdOf(action);
      // Both the alert and the action are held weakly and must still exist; the tap goes through
      // the alert, not to the action directly.
      taps_[actionId] = [weakAlert = std::weak_ptr<AlertController>(alert),
                         weakAction = std::weak_ptr<AlertAction>(action)] {
        const auto lockedAlert = weakAlert.lock();
        const auto lockedAction = weakAction.lock();
        return lockedAlert && lockedAction && lockedAlert->tapAction(lockedAction);
      };
      Fields fields;
      fields.Num("id", static_cast<double>(actionId))
          .Text("title", Utf8Of(action->title()))
          .Text("style", AlertActionStyleName(action->style()))
          .Bool("enabled", action->isEnabled())
          .Bool("preferred", alert->preferredAction() == action);
      actions.push_back(fields.Close());
    }
    std::string list = "[";
    // The comma goes before every action but the first, so an alert without actions still gets a
    // valid empty list.
    for (size_t i = 0; i < actions.size(); ++i) list += (i ? "," : "") + actions[i];
    Fields fields;
    fields.Num("id", static_cast<double>(id))
        .Bool("sheet", alert->preferredStyle() == AlertControllerStyle::ActionSheet)
        .Text("title", Utf8Of(alert->title()))
        .Text("message", Utf8Of(alert->message()))
        .Add("actions", list + "]");
    alerts.push_back(fields.Close());
  };

  const Rect screen = Screen::mainScreen().bounds();
  for (const auto& window : Window::windows()) {
    // Skips what is presented over the window's root as well.
    if (window->isHidden()) continue;
    const Point origin = window->frame().origin();
    // Taking the bounds origin off makes the window's corner land on its frame. With a frame at y
    // 20 and bounds starting at y 5, the origin is 15, and the corner at 5 comes out at 20.
    walk(window, {origin.x - window->bounds().x, origin.y - window->bounds().y});
    for (auto presented = Presented(window->rootViewController()); presented; presented = Presented(presented)) {
      // Alerts go into their own list and are not walked as views; the page puts them after the
      // views, whatever window they belong to.
      if (const auto alert = std::dynamic_pointer_cast<AlertController>(presented)) {
        alertOf(alert);
      } else if (presented->isViewLoaded()) {
        const auto view = presented->view();
        walk(view, view->frame().origin());
      }
    }
  }

  // Only what this capture met is remembered. An element that is missing from one capture gets a
  // new id when it returns. The clear puts the moved-from map into a known state.
  known_ = std::move(seen_);
  seen_.clear();
  auto join = [](const std::vector<std::string>& items) {
    std::string list = "[";
    for (size_t i = 0; i < items.size(); ++i) list += (i ? "," : "") + items[i];
    return list + "]";
  };
  Fields top;
  // The page redraws when it finds "views" in a message; one without it just changes the live
  // state.
  top.Bool("live", true).Num("width", screen.width).Num("height", screen.height);
  top.Add("views", join(views)).Add("alerts", join(alerts));
  // A key per image file: "image":N names a different file from one capture
  // to the next, and a page keeps what it loaded for a URL.
  std::vector<std::string> keys;
  for (const auto& path : capture.images) keys.push_back(JsonQuote(ImageKey(path)));
  // Runs parallel to capture.images: key N belongs to image N.
  top.Add("imageKeys", join(keys));
  capture.json = top.Close();
  return capture;
}

// Looks the element up in a capture made now, so an id the page got earlier works just as long as
// its element is still shown. An id that is gone and a tap that is refused get different warnings.
bool ScreenElements::Tap(std::uint64_t id) {
  OX_MAIN_THREAD_ONLY();
  Capture();
  const auto it = taps_.find(id);
  if (it == taps_.end()) {
    ReportPlatformWarning("screens: a tap on element " + std::to_string(id) +
                          " was ignored: it is not on screen any more");
    return false;
  }
  // A nested Capture clears taps_, which would destroy the closure while it runs; the copy
  // outlives that.
  const std::function<bool()> tap = it->second;  // the tap may capture again
  if (!tap()) {
    ReportPlatformWarning("screens: a tap on element " + std::to_string(id) + " was ignored: it refused the tap");
    return false;
  }
  return true;
}

// Works like Tap but through typing_, which holds just elements that accept typing at this moment.
// A label that is on screen thus fails the lookup like an element that has left.
bool ScreenElements::Type(std::uint64_t id, const std::string& text) {
  OX_MAIN_THREAD_ONLY();
  Capture();
  const auto it = typing_.find(id);
  if (it == typing_.end()) {
    ReportPlatformWarning("screens: typing into element " + std::to_string(id) +
                          " was ignored: it is not on screen any more or takes no typing");
    return false;
  }
  // Copied for the same reason as in Tap: clearing typing_ must not destroy the function being
  // called.
  const std::function<bool(const PlatformStringRef&)> type = it->second;  // typing may capture again
  if (!type(PlatformString::StringWithUtf8(text))) {
    ReportPlatformWarning("screens: typing into element " + std::to_string(id) + " was ignored: it refused the text");
    return false;
  }
  return true;
}

}  // namespace oxplatform
