/*
 * Turns a form file into a UiForm in two stages. Parser first builds a tree of Element nodes by
 * recursive descent over one string, with a single cursor that its methods move forward.
 * ReadUiFile then picks values out of that tree through Property, Rect and Number and copies them
 * into the result, so nothing in the form points into the tree. Malformed markup and missing
 * required elements end in Fail, which throws; absent optional properties leave the defaults of
 * UiForm and UiWidget.
 */
#include "ui_file.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace qbx::win32::test {
namespace {

// Each node owns its children, so a raw pointer from Child or Property is valid only while the
// root lives. The text is the element's own, joined from the pieces around its children, and
// includes the white space used for indenting.
struct Element {
    std::string name;
    std::map<std::string, std::string> attributes;
    std::string text;
    std::vector<std::unique_ptr<Element>> children;

    const Element* Child(const std::string& child_name) const {
        for (const auto& c : children) {
            if (c->name == child_name) return c.get();
        }
        return nullptr;
    }
    // A missing attribute and an empty one look the same to the caller.
    std::string Attribute(const std::string& key) const {
        auto it = attributes.find(key);
        return it == attributes.end() ? std::string() : it->second;
    }
};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("ui file: " + what);
}

// Makes one pass and never rescans its output, so "&amp;lt;" becomes "&lt;" and not "<". An
// ampersand that starts none of the five entities is copied as it stands.
std::string Unescape(const std::string& raw) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        bool replaced = false;
        if (raw[i] == '&') {
            for (const auto& [entity, ch] : kEntities) {
                if (raw.compare(i, std::char_traits<char>::length(entity), entity) == 0) {
                    out += ch;
                    i += std::char_traits<char>::length(entity);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += raw[i++];
    }
    return out;
}

class Parser {
  public:
    explicit Parser(std::string text) : s_(std::move(text)) {}

    // Reading stops at the end of the root element; whatever follows it is not looked at.
    std::unique_ptr<Element> Document() {
        SkipProlog();
        auto root = ParseElement();
        return root;
    }

  private:
    // The cast matters for UTF-8 bytes above 127: where char is signed they would be negative,
    // which std::isspace does not accept.
    void SkipSpace() {
        while (p_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[p_]))) ++p_;
    }
    void SkipPast(const char* end) {
        const size_t at = s_.find(end, p_);
        if (at == std::string::npos) Fail(std::string("unterminated, missing ") + end);
        p_ = at + std::char_traits<char>::length(end);
    }
    // Declarations, comments and processing instructions carry nothing the form needs.
    void SkipProlog() {
        for (;;) {
            SkipSpace();
            // Comments must be tested before the general "<!" case, since a comment may contain
            // ">" and would otherwise end too early.
            if (s_.compare(p_, 4, "<!--") == 0) {
                SkipPast("-->");
            } else if (s_.compare(p_, 2, "<?") == 0 || s_.compare(p_, 2, "<!") == 0) {
                SkipPast(">");
            } else {
                return;
            }
        }
    }
    std::string Name() {
        const size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[p_])) || s_[p_] == '_' ||
                                  s_[p_] == '-' || s_[p_] == ':' || s_[p_] == '.')) {
            ++p_;
        }
        if (p_ == start) Fail("name expected at offset " + std::to_string(p_));
        return s_.substr(start, p_ - start);
    }
    std::unique_ptr<Element> ParseElement() {
        if (p_ >= s_.size() || s_[p_] != '<') Fail("element expected at offset " + std::to_string(p_));
        ++p_;
        auto e = std::make_unique<Element>();
        e->name = Name();
        for (;;) {
            SkipSpace();
            if (s_.compare(p_, 2, "/>") == 0) {
                p_ += 2;
                return e;
            }
            if (p_ < s_.size() && s_[p_] == '>') {
                ++p_;
                break;
            }
            // Name fails on an empty match, so each turn of this loop either consumes input or
            // throws.
            const std::string key = Name();
            SkipSpace();
            if (p_ >= s_.size() || s_[p_] != '=') Fail("'=' expected after attribute " + key);
            ++p_;
            SkipSpace();
            const char quote = p_ < s_.size() ? s_[p_] : '\0';
            if (quote != '"' && quote != '\'') Fail("quoted value expected for attribute " + key);
            const size_t end = s_.find(quote, p_ + 1);
            if (end == std::string::npos) Fail("unterminated attribute " + key);
            // The cursor is on the opening quote: with it at 10 and the closing quote at 13, this
            // takes the 2 characters from 11. A repeated attribute keeps its last value.
            e->attributes[key] = Unescape(s_.substr(p_ + 1, end - p_ - 1));
            p_ = end + 1;
        }
        std::string raw_text;
        for (;;) {
            if (p_ >= s_.size()) Fail("unterminated element " + e->name);
            // The order counts: comments and end tags also begin with "<" and must be ruled out
            // before a child element is assumed.
            if (s_.compare(p_, 4, "<!--") == 0) {
                SkipPast("-->");
            } else if (s_.compare(p_, 2, "</") == 0) {
                p_ += 2;
                if (Name() != e->name) Fail("mismatched end of " + e->name);
                SkipPast(">");
                // Entities are decoded only once the markup has been split, so an escaped "<" in
                // the text can't be taken for a tag.
                e->text = Unescape(raw_text);
                return e;
            } else if (s_[p_] == '<') {
                e->children.push_back(ParseElement());
            } else {
                raw_text += s_[p_++];
            }
        }
    }

    std::string s_;
    size_t p_ = 0;
};

int Number(const Element* e, const char* child) {
    // A null parent is reported as a missing child.
    const Element* c = e ? e->Child(child) : nullptr;
    if (!c) Fail(std::string("missing <") + child + ">");
    return std::stoi(c->text);
}

UiRect Rect(const Element* rect) {
    return {Number(rect, "x"), Number(rect, "y"), Number(rect, "width"), Number(rect, "height")};
}

// The value element of <property name="...">, or nullptr.
const Element* Property(const Element& widget, const std::string& name) {
    for (const auto& c : widget.children) {
        // A property without a value element is passed over, and the search goes on.
        if (c->name == "property" && c->Attribute("name") == name && !c->children.empty()) {
            return c->children.front().get();
        }
    }
    return nullptr;
}

}  // namespace

UiForm ReadUiFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) Fail("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    const auto root = Parser(content.str()).Document();
    const Element* top = root && root->name == "ui" ? root->Child("widget") : nullptr;
    if (!top) Fail(path + " holds no form");

    UiForm form;
    if (const Element* geometry = Property(*top, "geometry")) form.geometry = Rect(geometry);
    if (const Element* title = Property(*top, "windowTitle")) form.window_title = title->text;
    if (const Element* font = Property(*top, "font")) {
        if (const Element* family = font->Child("family")) form.font_family = family->text;
        // The family is optional, but a font without a point size is an error.
        form.font_point_size = Number(font, "pointsize");
    }
    for (const auto& c : top->children) {
        // Only direct children count; widgets nested deeper or inside a layout element are not
        // collected.
        if (c->name != "widget") continue;
        UiWidget w;
        w.class_name = c->Attribute("class");
        w.name = c->Attribute("name");
        if (const Element* geometry = Property(*c, "geometry")) w.geometry = Rect(geometry);
        if (const Element* text = Property(*c, "text")) w.text = text->text;
        if (const Element* index = Property(*c, "currentIndex")) w.current_index = std::stoi(index->text);
        if (const Element* editable = Property(*c, "editable")) w.editable = editable->text == "true";
        for (const auto& item : c->children) {
            if (item->name != "item") continue;
            const Element* text = Property(*item, "text");
            // An entry without text still takes its place as an empty string, so later entries
            // keep their positions.
            w.items.push_back(text ? text->text : std::string());
        }
        form.widgets.push_back(std::move(w));
    }
    if (const Element* stops = root->Child("tabstops")) {
        for (const auto& stop : stops->children) form.tab_stops.push_back(stop->text);
    }
    return form;
}

}  // namespace qbx::win32::test
