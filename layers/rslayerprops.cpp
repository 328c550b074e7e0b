// The "RSLP_" property texts of the layers: the value forms and one table of
// keys that drives listing, reading and setting.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "layers/rslayerimpl.h"
#include "layers/rslayers.h"

namespace {

// The casts to unsigned char here and in Lower are needed: the character functions are undefined
// for negative values, which bytes beyond ASCII can be where char is signed.
std::string Trim(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) ++a;
    while (b > a && std::isspace((unsigned char)s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower((unsigned char)c));
    return s;
}

} // namespace

// ---------------------------------------------------------------- value texts

bool RSLayerStrToBool(const std::string& s)
{
    // There is no error case: any other text, including an empty one or "yes", reads as false.
    const std::string t = Lower(Trim(s));
    return t == "1" || t == "true" || t == "t";
}

bool RSLayerStrToInt(const std::string& s, int64_t& v)
{
    const std::string t = Trim(s);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = b + t.size();
    // std::from_chars does not take a leading plus sign, so it is skipped by hand.
    if (*b == '+') ++b;
    const auto r = std::from_chars(b, e, v);
    // The whole text has to be used up, so "12px" is refused, as is a number beyond 64 bits. After
    // a refusal v may still have changed, for "12px" to 12, so callers must look at the result
    // first.
    return r.ec == std::errc() && r.ptr == e;
}

bool RSLayerStrToFloat(const std::string& s, double& v)
{
    const std::string t = Trim(s);
    if (t.empty()) return false;
    const char* b = t.data();
    const char* e = b + t.size();
    if (*b == '+') ++b;
    // Parsed into a local, so v keeps its value on failure. The finite test is needed because
    // std::from_chars also accepts "inf" and "nan".
    double d = 0;
    const auto r = std::from_chars(b, e, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(d)) return false;
    v = d;
    return true;
}

bool RSLayerStrToColor(const std::string& s, TColor& c)
{
    const std::string t = Trim(s);
    // These two texts ask for a random colour. "-2" starts the range of each channel at 105
    // instead of 0, which keeps the colour from being dark.
    if (t == "-1" || t == "-2") {
        const int lo = t == "-1" ? 0 : 105;
        const uint8_t r = uint8_t(RSLayerRandomIn(lo, 254)), g = uint8_t(RSLayerRandomIn(lo, 254));
        c = RSRGBToColor(r, g, uint8_t(RSLayerRandomIn(lo, 254)));
        return true;
    }
    return RSStringToColor(t, c);
}

std::string RSLayerFloatToStr(double v)
{
    char buf[64];
    // Without a precision, std::to_chars writes the shortest text that reads back as the same
    // double, so 0.1 is written as "0.1". It ignores the locale, and 64 characters are enough for
    // any double in this form.
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

bool RSLayerStrToInts(const std::string& s, std::vector<int64_t>& values, size_t maxCount)
{
    values.clear();
    const std::string t = Trim(s);
    // An empty text is a valid empty list, not an error.
    if (t.empty()) return true;
    size_t start = 0;
    // The comparison includes the end so that a trailing comma is noticed: "1,2," leaves an empty
    // last part, which is refused. For "1,2" the start moves from 0 to 2 to 4 and the loop ends.
    while (start <= t.size()) {
        size_t comma = t.find(',', start);
        if (comma == std::string::npos) comma = t.size();
        int64_t v;
        // On failure the numbers read so far stay in values, so the list counts only when the
        // result is true.
        if (!RSLayerStrToInt(t.substr(start, comma - start), v) || values.size() >= maxCount) return false;
        values.push_back(v);
        start = comma + 1;
    }
    return true;
}

std::string RSLayerEncodeLines(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A carriage return with its line feed is one break, so the pair is taken together.
        // Handled singly, it would give two markers and an extra empty line after decoding.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "/**/";
            ++i;
        } else if (text[i] == '\n' || text[i] == '\r')
            out += "/**/";
        else
            out += text[i];
    }
    return out;
}

std::string RSLayerDecodeLines(const std::string& text)
{
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        // Each marker becomes a carriage return and line feed, whatever break was encoded. A text
        // with plain line feeds therefore comes back with the longer form.
        if (text.compare(i, 4, "/**/") == 0) {
            out += "\r\n";
            i += 4;
        } else
            out += text[i++];
    }
    return out;
}

// ---------------------------------------------------------------- the key table

namespace {

// How a value is written and read: the text forms of the interface.
enum class TForm : uint8_t {
    None, // no value (an action)
    Bool, // "1" / "0"; read true for "1", "TRUE", "T"
    Int, // decimal, within the row's range
    Float, // plain decimal, within the row's range
    Colour, // a colour name or number
    Text, // as it stands
    Lines, // text with line breaks as "/**/"
    Ints, // integers joined by ","
};

// A value in transit between its text and the layer. Booleans, integers and
// colours travel as Int.
struct TValue {
    // The row's TForm decides which of the fields counts; the others stay at their defaults.
    int64_t Int = 0;
    double Float = 0;
    std::string Text;
    std::vector<int64_t> Ints;
};

using TGet = TValue (*)(const TRSLayer&);
// False when the layer refuses the value; the layer is then unchanged.
using TSet = bool (*)(TRSLayer&, const TValue&);

// As a bound this means no limit, since RSLayerStrToFloat lets only finite numbers through.
constexpr double Inf = std::numeric_limits<double>::infinity();
// A double holds every 32-bit integer exactly, so integer rows can share the double bounds of the
// table without rounding at the limits.
constexpr double I32Min = -2147483648.0, I32Max = 2147483647.0;
// Points given in bitmap pixels stay within a billion pixels.
constexpr int64_t MaxPoint = 1000000000;

struct TProperty {
    // Not unique within the table: "RSLP_BorderWidth" has one row for lines and one for the other
    // kinds, told apart by Kinds.
    const char* Key;
    uint8_t Kinds; // the kinds the row serves (RSLayerKindBit)
    TForm Form;
    // Checked by Read before Set runs, so setters in the table can rely on them.
    double Lo, Hi; // accepted numbers of Int and Float values
    TGet Get; // null for keys that are accepted but not reported
    TSet Set; // null for keys that are reported only
    // Serves tests this before Get or Set is called, and those use the font pointer without a test
    // of their own.
    bool FontOnly = false; // only layers with a font have the key
};

constexpr uint8_t KImage = RSLayerKindBit(rslkImage), KShape = RSLayerKindBit(rslkShape),
                  KLine = RSLayerKindBit(rslkLine), KPolyline = RSLayerKindBit(rslkPolyline),
                  KText = RSLayerKindBit(rslkText), KAngle = RSLayerKindBit(rslkAngle);
constexpr uint8_t KAll = KImage | KShape | KLine | KPolyline | KText | KAngle;

// Strings go to Text and floating-point values to Float; booleans, integers, enumerations and
// colours all go to Int. As is the way back, and both must agree on the field for a type.
template <class T>
TValue ValueOf(const T& v)
{
    TValue r;
    if constexpr (std::is_same_v<T, std::string>)
        r.Text = v;
    else if constexpr (std::is_floating_point_v<T>)
        r.Float = v;
    else
        r.Int = int64_t(v);
    return r;
}

// The last case narrows without a check, so the Lo and Hi of a row have to fit the type of its
// setting. A setting stored in one byte, for instance, needs a range within 0 to 255.
template <class T>
T As(const TValue& v)
{
    if constexpr (std::is_same_v<T, std::string>)
        return v.Text;
    else if constexpr (std::is_floating_point_v<T>)
        return v.Float;
    else if constexpr (std::is_same_v<T, bool>)
        return v.Int != 0;
    else
        return static_cast<T>(v.Int);
}

// Left undefined on purpose of the match below: only a const getter without parameters fits, and
// anything else in a Member row fails to compile. From the match come the class to cast to and the
// value type.
template <class M>
struct TGetterOf;
template <class C, class T>
struct TGetterOf<T (C::*)() const> {
    using Class = C;
    using Type = T;
};

// A key read and set through a getter and a setter of the layer class.
template <auto Get, auto Set>
constexpr TProperty Member(const char* key, uint8_t kinds, TForm form, double lo = -Inf, double hi = Inf)
{
    using C = typename TGetterOf<decltype(Get)>::Class;
    using T = typename TGetterOf<decltype(Get)>::Type;
    // The cast to C is not checked at run time, so kinds may name only kinds whose layers are of
    // class C. Getter and setter are template arguments because the lambdas must capture nothing
    // to become plain function pointers.
    return {key, kinds, form, lo, hi, [](const TRSLayer& l) { return ValueOf((static_cast<const C&>(l).*Get)()); },
        [](TRSLayer& l, const TValue& v) {
            (static_cast<C&>(l).*Set)(As<T>(v));
            // True means that the value was handed over. Setters return nothing, so one that
            // ignores an unchanged value still counts as success here.
            return true;
        }};
}

// A field of the soft shadow or of the inner glow.
template <bool Glow, auto Field>
constexpr TProperty Effect(const char* key, TForm form, double lo = -Inf, double hi = Inf, bool reported = true)
{
    using T = std::remove_reference_t<decltype(std::declval<TRSVSoftShadow>().*Field)>;
    // One getter serves both effects, chosen by Glow. With reported false it is left out of the
    // row, which makes the key settable but unreadable.
    const TGet get = [](const TRSLayer& l) { return ValueOf((Glow ? l.InnerGlow() : l.SoftShadow()).*Field); };
    return {key, KAll, form, lo, hi, reported ? get : nullptr, [](TRSLayer& l, const TValue& v) {
                // The whole effect is copied, one field changed and the result set again. The
                // other fields keep their values, and the change passes through the layer's setter
                // instead of going around it.
                TRSVSoftShadow s = Glow ? l.InnerGlow() : l.SoftShadow();
                s.*Field = As<T>(v);
                if (Glow)
                    l.SetInnerGlow(s);
                else
                    l.SetSoftShadow(s);
                return true;
            }};
}

// A setting of the text styling.
template <auto Get, auto Set>
constexpr TProperty Styling(const char* key, TForm form, double lo = -Inf, double hi = Inf)
{
    using T = typename TGetterOf<decltype(Get)>::Type;
    return {key, KAll, form, lo, hi, [](const TRSLayer& l) { return ValueOf((l.TextStyling().*Get)()); },
        [](TRSLayer& l, const TValue& v) {
            // The same copy, change and set as for the effects, through Assign because the styling
            // is an object with setters of its own.
            TRSCanvasTextStyling s;
            s.Assign(l.TextStyling());
            (s.*Set)(As<T>(v));
            l.SetTextStyling(s);
            return true;
        }};
}

// A field of the font, for the kinds that have one.
template <auto Field>
constexpr TProperty FontField(const char* key, TForm form)
{
    using T = std::remove_reference_t<decltype(std::declval<TRSFont>().*Field)>;
    // Font() is used without a null test; the true at the end of the row sets FontOnly, so layers
    // without a font do not get here.
    return {key, KAll, form, -Inf, Inf, [](const TRSLayer& l) { return ValueOf(l.Font()->*Field); },
        [](TRSLayer& l, const TValue& v) {
            TRSFont f = *l.Font();
            f.*Field = As<T>(v);
            // An empty font name is refused before SetFont, so the layer keeps its old font. Other
            // field types skip this test at compile time.
            if constexpr (std::is_same_v<T, std::string>)
                if (f.Name.empty()) return false;
            l.SetFont(f);
            return true;
        },
        true};
}

// A key that runs an operation, with the value as its amount or ignored.
constexpr TProperty Action(
    const char* key, uint8_t kinds, TSet run, TForm form = TForm::None, double lo = -Inf, double hi = Inf)
{
    // The null getter keeps the key out of listing and reading, while Find still offers it for
    // setting.
    return {key, kinds, form, lo, hi, nullptr, run};
}

// Tells the two supported shapes of an operation apart by its signature and derives the value form
// from it. A method with any other signature fails to compile in an Operation row.
template <class M>
struct TOperationOf;
template <class C>
struct TOperationOf<void (C::*)()> {
    using Class = C;
    static constexpr TForm Form = TForm::None;
};
template <class C>
struct TOperationOf<void (C::*)(double)> {
    using Class = C;
    static constexpr TForm Form = TForm::Float;
};

// A key that runs an operation of the layer class: without a value, or with
// the value as its amount.
template <auto Op>
constexpr TProperty Operation(const char* key, uint8_t kinds, double lo = -Inf, double hi = Inf)
{
    using O = TOperationOf<decltype(Op)>;
    // Any bounds given apply only to operations with an amount, since Read does not look at the
    // text when the form is None.
    return Action(
        key, kinds,
        [](TRSLayer& l, const TValue& v) {
            if constexpr (O::Form == TForm::Float)
                (static_cast<typename O::Class&>(l).*Op)(v.Float);
            else
                (static_cast<typename O::Class&>(l).*Op)();
            return true;
        },
        O::Form, lo, hi);
}

// These two share their name with the conversion of a TValue above; the argument decides which is
// meant. The cast is unchecked, so the caller must know the kind, as table rows do through Kinds.
template <class C>
const C& As(const TRSLayer& l)
{
    return static_cast<const C&>(l);
}
template <class C>
C& As(TRSLayer& l)
{
    return static_cast<C&>(l);
}

bool IsAngle(const TRSLayer& l)
{
    return l.Kind() == rslkAngle;
}

// Integer pairs of points in bitmap pixels, all within MaxPoint.
bool PointsIn(const std::vector<int64_t>& p)
{
    // The limit fits into 32 bits, which lets SetAnglePoints narrow the numbers afterwards without
    // loss. An empty list passes, so the count has to be tested separately.
    return std::all_of(p.begin(), p.end(), [](int64_t v) { return v >= -MaxPoint && v <= MaxPoint; });
}

TValue PolylinePoints(const TRSLayer& layer)
{
    const auto& l = As<TRSPolylineLayer>(layer);
    TValue r;
    // Points are listed as X, Y, X, Y in their own order. They are rounded to whole pixels, so
    // setting the reported text again can move points that lay between pixels.
    for (int i = 0; i < l.PointCount(); ++i) {
        const TRSDPoint b = l.BitmapPoint(i);
        r.Ints.push_back(RSRoundSat(b.X));
        r.Ints.push_back(RSRoundSat(b.Y));
    }
    return r;
}

bool SetPolylinePoints(TRSLayer& layer, const TValue& v)
{
    // An odd count leaves a coordinate without its partner and is refused. "10,20,30,40" gives the
    // points (10, 20) and (30, 40), and an empty text passes on an empty set of points.
    if (v.Ints.size() % 2 || !PointsIn(v.Ints)) return false;
    std::vector<TRSDPoint> points;
    for (size_t i = 0; i < v.Ints.size(); i += 2) points.push_back({double(v.Ints[i]), double(v.Ints[i + 1])});
    As<TRSPolylineLayer>(layer).SetBitmapPoints(points);
    return true;
}

TValue AnglePoints(const TRSLayer& layer)
{
    TValue r;
    for (const TRSPoint& p : As<TRSAngleLayer>(layer).AnglePoints()) r.Ints.insert(r.Ints.end(), {p.X, p.Y});
    return r;
}

bool SetAnglePoints(TRSLayer& layer, const TValue& v)
{
    // Three points need exactly six numbers; fewer or more leave the layer as it was.
    if (v.Ints.size() != 6 || !PointsIn(v.Ints)) return false;
    std::array<TRSPoint, 3> p;
    for (size_t j = 0; j < 3; ++j) p[j] = {int32_t(v.Ints[2 * j]), int32_t(v.Ints[2 * j + 1])};
    As<TRSAngleLayer>(layer).SetAnglePoints(p);
    return true;
}

// In reporting order: the keys of every kind, then those of each kind.
// Rows without a getter (actions, and keys a kind accepts without reporting
// them) follow at the end.
constexpr TProperty Properties[] = {
    // An angle layer reports and takes its bounding position and size under
    // the geometry keys.
    {"RSLP_Width", KAll, TForm::Float, -Inf, Inf,
        [](const TRSLayer& l) { return ValueOf(IsAngle(l) ? As<TRSAngleLayer>(l).BoundsWidth() : l.Width()); },
        [](TRSLayer& l, const TValue& v) {
            // The requested value is a width of the bounds, so the present difference to the
            // layer's own width is added. With a layer width of 120 and bounds of 100, asking for
            // 150 sets 170.
            l.SetWidth(IsAngle(l) ? v.Float + l.Width() - As<TRSAngleLayer>(l).BoundsWidth() : v.Float);
            return true;
        }},
    {"RSLP_Height", KAll, TForm::Float, -Inf, Inf,
        [](const TRSLayer& l) { return ValueOf(IsAngle(l) ? As<TRSAngleLayer>(l).BoundsHeight() : l.Height()); },
        [](TRSLayer& l, const TValue& v) {
            // The height is corrected in the same way as the width.
            l.SetHeight(IsAngle(l) ? v.Float + l.Height() - As<TRSAngleLayer>(l).BoundsHeight() : v.Float);
            return true;
        }},
    {"RSLP_PosX", KAll, TForm::Float, -Inf, Inf,
        [](const TRSLayer& l) { return ValueOf(IsAngle(l) ? As<TRSAngleLayer>(l).BoundsX() : l.PosX()); },
        [](TRSLayer& l, const TValue& v) {
            // Only numbers below RSLayerPosLeft are taken as coordinates of the bounds. From that
            // value on they go to SetPosX as they are, since shifting them would turn them into
            // other values.
            const bool bounds = IsAngle(l) && v.Float < RSLayerPosLeft;
            // With PosX 40 and BoundsX 50, asking for 80 sets 70, which moves the layer by the
            // same 30 pixels the bounds should move.
            l.SetPosX(bounds ? v.Float + l.PosX() - As<TRSAngleLayer>(l).BoundsX() : v.Float);
            return true;
        }},
    {"RSLP_PosY", KAll, TForm::Float, -Inf, Inf,
        [](const TRSLayer& l) { return ValueOf(IsAngle(l) ? As<TRSAngleLayer>(l).BoundsY() : l.PosY()); },
        [](TRSLayer& l, const TValue& v) {
            // The vertical position is tested against the same limit as the horizontal one.
            const bool bounds = IsAngle(l) && v.Float < RSLayerPosLeft;
            l.SetPosY(bounds ? v.Float + l.PosY() - As<TRSAngleLayer>(l).BoundsY() : v.Float);
            return true;
        }},
    Member<&TRSLayer::Visible, &TRSLayer::SetVisible>("RSLP_Visible", KAll, TForm::Bool),
    Member<&TRSLayer::VisibleBox, &TRSLayer::SetVisibleBox>("RSLP_VisibleBox", KAll, TForm::Bool),
    Member<&TRSLayer::Selectable, &TRSLayer::SetSelectable>("RSLP_Selectable", KAll, TForm::Bool),
    Member<&TRSLayer::Transparency, &TRSLayer::SetTransparency>(
        "RSLP_Transparency", KAll, TForm::Int, I32Min, I32Max),
    Member<&TRSLayer::Opacity, &TRSLayer::SetOpacity>("RSLP_Opacity", KAll, TForm::Float),
    Member<&TRSLayer::FillOpacity, &TRSLayer::SetFillOpacity>("RSLP_FillOpacity", KAll, TForm::Float),
    Member<&TRSLayer::Cropped, &TRSLayer::SetCropped>("RSLP_Cropped", KAll, TForm::Bool),
    Member<&TRSLayer::Locked, &TRSLayer::SetLocked>("RSLP_Locked", KAll, TForm::Bool),
    Member<&TRSLayer::Operation, &TRSLayer::SetOperation>("RSLP_Operation", KAll, TForm::Int, 0, 255),
    Member<&TRSLayer::Name, &TRSLayer::SetName>("RSLP_Name", KAll, TForm::Text),
    Member<&TRSLayer::Hint, &TRSLayer::SetHint>("RSLP_Hint", KAll, TForm::Text),
    Member<&TRSLayer::URL, &TRSLayer::SetURL>("RSLP_URL", KAll, TForm::Text),
    Member<&TRSLayer::IsMask, &TRSLayer::SetIsMask>("RSLP_IsMask", KAll, TForm::Bool),
    Member<&TRSLayer::MaskInverted, &TRSLayer::SetMaskInverted>("RSLP_MaskInverted", KAll, TForm::Bool),
    Member<&TRSLayer::DrawOuter, &TRSLayer::SetDrawOuter>("RSLP_DrawOuter", KAll, TForm::Bool),
    Member<&TRSLayer::AlphaEdgeFeathering, &TRSLayer::SetAlphaEdgeFeathering>(
        "RSLP_AlphaEdgeFeathering", KAll, TForm::Int, 0, 10000),
    Member<&TRSLayer::GroupIndex, &TRSLayer::SetGroupIndex>("RSLP_GroupIndex", KAll, TForm::Int, I32Min, I32Max),
    Member<&TRSLayer::Selected, &TRSLayer::SetSelected>("RSLP_Selected", KAll, TForm::Bool),
    Member<&TRSLayer::AspectRatioLocked, &TRSLayer::SetAspectRatioLocked>(
        "RSLP_AspectRatioLocked", KAll, TForm::Bool),
    Member<&TRSLayer::RulerMode, &TRSLayer::SetRulerMode>("RSLP_RulerMode", KAll, TForm::Int, 0, 255),
    Member<&TRSLayer::RulerUnits, &TRSLayer::SetRulerUnits>("RSLP_RulerUnits", KAll, TForm::Int, 0, RSUnitCount - 1),
    // A line layer has no frame: it takes these as its line's and its label's.
    Member<&TRSLayer::BorderColor, &TRSLayer::SetBorderColor>("RSLP_BorderColor", KAll & ~KLine, TForm::Colour),
    Member<&TRSLayer::BorderWidth, &TRSLayer::SetBorderWidth>(
        "RSLP_BorderWidth", KAll & ~KLine, TForm::Int, 0, 10000),
    Member<&TRSLayer::FillColor, &TRSLayer::SetFillColor>("RSLP_FillColor", KAll, TForm::Colour),
    Member<&TRSLayer::FillColor2, &TRSLayer::SetFillColor2>("RSLP_FillColor2", KAll, TForm::Colour),
    Member<&TRSLayer::FillGradient, &TRSLayer::SetFillGradient>("RSLP_FillGradient", KAll, TForm::Int, 0, 255),
    Member<&TRSLayer::AntiAlias, &TRSLayer::SetAntiAlias>("RSLP_AntiAlias", KAll, TForm::Bool),
    Member<&TRSLayer::Rotate, &TRSLayer::SetRotate>("RSLP_Rotate", KAll, TForm::Float),
    Member<&TRSLayer::RotateCenterX, &TRSLayer::SetRotateCenterX>("RSLP_RotateCenterX", KImage, TForm::Float),
    Member<&TRSLayer::RotateCenterY, &TRSLayer::SetRotateCenterY>("RSLP_RotateCenterY", KImage, TForm::Float),
    Member<&TRSLayer::Flip, &TRSLayer::SetFlip>("RSLP_Flip", KAll, TForm::Int, 0, 2),
    Effect<false, &TRSVSoftShadow::Enabled>("RSLP_SoftShadowEnabled", TForm::Bool),
    Effect<false, &TRSVSoftShadow::Radius>("RSLP_SoftShadowRadius", TForm::Float, 0, 1000),
    Effect<false, &TRSVSoftShadow::OffsetX>("RSLP_SoftShadowOffsetX", TForm::Float, -100000, 100000),
    Effect<false, &TRSVSoftShadow::OffsetY>("RSLP_SoftShadowOffsetY", TForm::Float, -100000, 100000),
    Effect<false, &TRSVSoftShadow::Intensity>("RSLP_SoftShadowIntensity", TForm::Int, 0, 1000),
    Effect<false, &TRSVSoftShadow::ShadowColor>("RSLP_SoftShadowColor", TForm::Colour),
    Effect<true, &TRSVSoftShadow::Enabled>("RSLP_InnerGlowEnabled", TForm::Bool),
    Effect<true, &TRSVSoftShadow::Radius>("RSLP_InnerGlowRadius", TForm::Float, 0, 1000),
    Effect<true, &TRSVSoftShadow::OffsetX>("RSLP_InnerGlowOffsetX", TForm::Float, -100000, 100000),
    Effect<true, &TRSVSoftShadow::OffsetY>("RSLP_InnerGlowOffsetY", TForm::Float, -100000, 100000),
    Effect<true, &TRSVSoftShadow::ShadowColor>("RSLP_InnerGlowColor", TForm::Colour),
    FontField<&TRSFont::Name>("RSLP_FontName", TForm::Text),
    {"RSLP_FontSize", KAll, TForm::Int, 1, 4000, [](const TRSLayer& l) { return ValueOf(l.Font()->Size()); },
        [](TRSLayer& l, const TValue& v) {
            // The size is set through a method of the font instead of a field, so FontField cannot
            // serve it. The copy keeps name, colour and the rest of the font.
            TRSFont f = *l.Font();
            f.SetSize(int32_t(v.Int));
            l.SetFont(f);
            return true;
        },
        true},
    FontField<&TRSFont::Color>("RSLP_FontColor", TForm::Colour),
    Styling<&TRSCanvasTextStyling::BorderWidth, &TRSCanvasTextStyling::SetBorderWidth>(
        "RSLP_TextBorderWidth", TForm::Int, 0, 10000),
    Styling<&TRSCanvasTextStyling::BorderColor, &TRSCanvasTextStyling::SetBorderColor>(
        "RSLP_TextBorderColor", TForm::Colour),
    Styling<&TRSCanvasTextStyling::BorderLineJoin, &TRSCanvasTextStyling::SetBorderLineJoin>(
        "RSLP_TextBorderLineJoin", TForm::Int, 0, 255),
    Styling<&TRSCanvasTextStyling::FillTransparency1, &TRSCanvasTextStyling::SetFillTransparency1>(
        "RSLP_TextFillTransparency1", TForm::Int, 0, 255),
    Styling<&TRSCanvasTextStyling::FillTransparency2, &TRSCanvasTextStyling::SetFillTransparency2>(
        "RSLP_TextFillTransparency2", TForm::Int, 0, 255),
    Styling<&TRSCanvasTextStyling::FillColor2, &TRSCanvasTextStyling::SetFillColor2>(
        "RSLP_TextFillColor2", TForm::Colour),
    Styling<&TRSCanvasTextStyling::FillGradient, &TRSCanvasTextStyling::SetFillGradient>(
        "RSLP_TextFillGradient", TForm::Int, 0, RSGradientDirectionCount - 1),

    // ---- image
    Member<&TRSImageLayer::ImageResampleFilter, &TRSImageLayer::SetImageResampleFilter>(
        "RSLP_ImageResampleFilter", KImage, TForm::Int, 0, RSResampleFilterCount - 1),
    Member<&TRSImageLayer::ImageUseResampleFilter, &TRSImageLayer::SetImageUseResampleFilter>(
        "RSLP_ImageUseResampleFilter", KImage, TForm::Bool),

    // ---- shape
    Member<&TRSShapeLayer::Shape, &TRSShapeLayer::SetShape>("RSLP_Shape", KShape, TForm::Int, 0, RSShapeCount - 1),
    Member<&TRSShapeLayer::ShapeModifier, &TRSShapeLayer::SetShapeModifier>(
        "RSLP_ShapeModifier", KShape, TForm::Int, I32Min, I32Max),

    // ---- line
    Member<&TRSLineLayer::LineColor, &TRSLineLayer::SetLineColor>("RSLP_LineColor", KLine, TForm::Colour),
    Member<&TRSLineLayer::LineWidth, &TRSLineLayer::SetLineWidth>("RSLP_LineWidth", KLine, TForm::Int, 0, 10000),
    Member<&TRSLineLayer::LineFillColor, &TRSLineLayer::SetLineFillColor>("RSLP_LineFillColor", KLine, TForm::Colour),
    Member<&TRSLineLayer::LabelText, &TRSLineLayer::SetLabelText>("RSLP_LabelText", KLine, TForm::Lines),
    Member<&TRSLineLayer::LabelAlignment, &TRSLineLayer::SetLabelAlignment>(
        "RSLP_LabelAlignment", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::LabelPosition, &TRSLineLayer::SetLabelPosition>(
        "RSLP_LabelPosition", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::LabelColor, &TRSLineLayer::SetLabelColor>("RSLP_LabelColor", KLine, TForm::Colour),
    Member<&TRSLineLayer::LabelWidth, &TRSLineLayer::SetLabelWidth>("RSLP_LabelWidth", KLine, TForm::Int, 0, 10000),
    Member<&TRSLineLayer::BorderShape, &TRSLineLayer::SetBorderShape>("RSLP_BorderShape", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::ReadOnly, &TRSLineLayer::SetReadOnly>("RSLP_ReadOnly", KLine, TForm::Bool),
    Member<&TRSLineLayer::TextOverflow, &TRSLineLayer::SetTextOverflow>(
        "RSLP_TextOverflow", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::HorzMargin, &TRSLineLayer::SetHorzMargin>("RSLP_HorzMargin", KLine, TForm::Float, -1e6, 1e6),
    Member<&TRSLineLayer::VertMargin, &TRSLineLayer::SetVertMargin>("RSLP_VertMargin", KLine, TForm::Float, -1e6, 1e6),
    Member<&TRSLineLayer::LineEndShape, &TRSLineLayer::SetLineEndShape>(
        "RSLP_LineEndShape", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::LineShapeSize, &TRSLineLayer::SetLineShapeSize>(
        "RSLP_LineShapeSize", KLine, TForm::Int, 0, 10000),
    Member<&TRSLineLayer::LineStartShape, &TRSLineLayer::SetLineStartShape>(
        "RSLP_LineStartShape", KLine, TForm::Int, 0, 255),
    Member<&TRSLineLayer::LineCurve, &TRSLineLayer::SetLineCurve>("RSLP_LineCurve", KLine, TForm::Float),
    {"RSLP_LinePoints", KLine, TForm::Ints, -Inf, Inf,
        [](const TRSLayer& layer) {
            const auto& l = As<TRSLineLayer>(layer);
            TValue r;
            // The order is start X, start Y, end X, end Y, rounded to whole pixels; the setter
            // below expects the same four numbers.
            r.Ints = {RSRoundSat(l.StartPoint().X), RSRoundSat(l.StartPoint().Y), RSRoundSat(l.EndPoint().X),
                RSRoundSat(l.EndPoint().Y)};
            return r;
        },
        [](TRSLayer& l, const TValue& v) {
            const std::vector<int64_t>& p = v.Ints;
            // Count and limits are tested before the layer is touched, so a refused text changes
            // neither end.
            if (p.size() != 4 || !PointsIn(p)) return false;
            // Both ends go in one call, so the line is not left with one new and one old end in
            // between.
            As<TRSLineLayer>(l).SetPoints({double(p[0]), double(p[1])}, {double(p[2]), double(p[3])});
            return true;
        }},

    // ---- polyline
    {"RSLP_PolylinePoints", KPolyline, TForm::Ints, -Inf, Inf, PolylinePoints, SetPolylinePoints},
    Member<&TRSPolylineLayer::PolylineClosed, &TRSPolylineLayer::SetPolylineClosed>(
        "RSLP_PolylineClosed", KPolyline, TForm::Bool),
    Member<&TRSPolylineLayer::AutoSize, &TRSPolylineLayer::SetAutoSize>("RSLP_AutoSize", KPolyline, TForm::Bool),

    // ---- angle
    {"RSLP_AnglePoints", KAngle, TForm::Ints, -Inf, Inf, AnglePoints, SetAnglePoints},
    Member<&TRSAngleLayer::LabelText, &TRSAngleLayer::SetLabelText>("RSLP_LabelText", KAngle, TForm::Lines),
    Member<&TRSAngleLayer::AngleMode, &TRSAngleLayer::SetAngleMode>("RSLP_AngleMode", KAngle, TForm::Int, 0, 255),

    // ---- text
    Member<&TRSTextLayer::BorderShape, &TRSTextLayer::SetBorderShape>("RSLP_BorderShape", KText, TForm::Int, 0, 255),
    Member<&TRSTextLayer::Text, &TRSTextLayer::SetText>("RSLP_Text", KText, TForm::Lines),
    Member<&TRSTextLayer::RichText, &TRSTextLayer::SetRichText>("RSLP_RichText", KText, TForm::Lines),
    Member<&TRSTextLayer::EnableFormatting, &TRSTextLayer::SetEnableFormatting>(
        "RSLP_EnableFormatting", KText, TForm::Bool),
    Member<&TRSTextLayer::AutoSize, &TRSTextLayer::SetAutoSize>("RSLP_AutoSize", KText, TForm::Bool),
    Member<&TRSTextLayer::ReadOnly, &TRSTextLayer::SetReadOnly>("RSLP_ReadOnly", KText, TForm::Bool),
    Member<&TRSTextLayer::TextOverflow, &TRSTextLayer::SetTextOverflow>(
        "RSLP_TextOverflow", KText, TForm::Int, 0, 255),
    Member<&TRSTextLayer::TextAlignment, &TRSTextLayer::SetTextAlignment>(
        "RSLP_TextAlignment", KText, TForm::Int, 0, 255),
    Member<&TRSTextLayer::TextLayout, &TRSTextLayer::SetTextLayout>("RSLP_TextLayout", KText, TForm::Int, 0, 255),
    Member<&TRSTextLayer::WordWrap, &TRSTextLayer::SetWordWrap>("RSLP_WordWrap", KText, TForm::Bool),
    Member<&TRSTextLayer::HorzMargin, &TRSTextLayer::SetHorzMargin>("RSLP_HorzMargin", KText, TForm::Float, -1e7, 1e7),
    Member<&TRSTextLayer::VertMargin, &TRSTextLayer::SetVertMargin>("RSLP_VertMargin", KText, TForm::Float, -1e7, 1e7),
    Member<&TRSTextLayer::BorderRotate, &TRSTextLayer::SetBorderRotate>(
        "RSLP_BorderRotate", KText, TForm::Float, -1e7, 1e7),
    Member<&TRSTextLayer::TextOffsetX, &TRSTextLayer::SetTextOffsetX>(
        "RSLP_TextOffsetX", KText, TForm::Float, -1e7, 1e7),
    Member<&TRSTextLayer::TextOffsetY, &TRSTextLayer::SetTextOffsetY>(
        "RSLP_TextOffsetY", KText, TForm::Float, -1e7, 1e7),

    // ---- accepted, not reported
    Action("RSLP_BorderColor", KLine,
        [](TRSLayer& layer, const TValue& v) {
            // A line has no single border colour, so the value goes to both its line and its
            // label. The two can differ afterwards through their own keys, which is why no single
            // value is reported here.
            auto& l = As<TRSLineLayer>(layer);
            l.SetLineColor(TColor(v.Int));
            l.SetLabelColor(TColor(v.Int));
            return true;
        },
        TForm::Colour),
    Action("RSLP_BorderWidth", KLine,
        [](TRSLayer& layer, const TValue& v) {
            // One width for the line and for the label, as with the colour above.
            auto& l = As<TRSLineLayer>(layer);
            l.SetLineWidth(int32_t(v.Int));
            l.SetLabelWidth(int32_t(v.Int));
            return true;
        },
        TForm::Int, 0, 10000),
    Operation<&TRSLayer::SetRotateCenterX>("RSLP_RotateCenterX", KAll & ~KImage),
    Operation<&TRSLayer::SetRotateCenterY>("RSLP_RotateCenterY", KAll & ~KImage),
    Effect<true, &TRSVSoftShadow::Intensity>("RSLP_InnerGlowIntensity", TForm::Int, 0, 1000, false),
    Operation<&TRSLayer::ClearCache>("RSLP_LAYER_CACHE_CLEAR", KAll),
    Operation<&TRSLayer::RestoreAspectRatio>("RSLP_RestoreAspectRatio", KAll),
    Operation<&TRSLayer::RestorePreferredAspectRatio>("RSLP_RestorePreferredAspectRatio", KAll),
    Action(
        "RSLP_IsRuler", KAll,
        [](TRSLayer& l, const TValue& v) {
            // A true value selects ruler mode 2 and a false one mode 0. The other modes can be
            // reached only through "RSLP_RulerMode", which also reports the current one.
            l.SetRulerMode(v.Int ? 2 : 0);
            return true;
        },
        TForm::Bool),
    Operation<&TRSImageLayer::RestoreSize>("RSLP_RestoreSize", KImage),
    Operation<&TRSLineLayer::SetLineLength>("RSLP_LineLength", KLine, 0, 1e8),
    Operation<&TRSAngleLayer::SetStartAngle>("RSLP_StartAngle", KAngle),
    Operation<&TRSAngleLayer::SetEndAngle>("RSLP_EndAngle", KAngle),
    Operation<&TRSAngleLayer::ChangeAngle>("RSLP_IncreaseAngle", KAngle),
    Action(
        "RSLP_DecreaseAngle", KAngle,
        [](TRSLayer& l, const TValue& v) {
            // Shares ChangeAngle with "RSLP_IncreaseAngle" by turning the sign: "10" here changes
            // the angle by -10, and "-10" would increase it.
            As<TRSAngleLayer>(l).ChangeAngle(-v.Float);
            return true;
        },
        TForm::Float),
    Operation<&TRSAngleLayer::InvertAngle>("RSLP_InvertAngle", KAngle),
    Operation<&TRSTextLayer::SizeToFit>("RSLP_SizeToFit", KText),
};

bool Serves(const TProperty& p, const TRSLayer& l)
{
    // The kind is tested as a bit in the row's set. Both tests have to pass before a getter or
    // setter runs, because those cast the layer and use its font unchecked.
    return (p.Kinds & RSLayerKindBit(l.Kind())) && (!p.FontOnly || l.HasFont());
}

bool SameKey(const char* key, const std::string& lowerKey)
{
    // Only the table's key is lowered here, letter by letter; the other one must already be in
    // lower case, which Find sees to once for the whole search.
    size_t i = 0;
    for (; key[i] && i < lowerKey.size(); ++i)
        if (char(std::tolower((unsigned char)key[i])) != lowerKey[i]) return false;
    // Both have to end together, so "rslp_line" does not match "RSLP_LineWidth" although it is the
    // beginning of it.
    return !key[i] && i == lowerKey.size();
}

// The row of a key (any case, surrounding spaces ignored) that serves the
// layer and reads (or sets) it.
const TProperty* Find(const std::string& keyText, const TRSLayer& l, bool forSet)
{
    const std::string key = Lower(Trim(keyText));
    // The first fitting row wins. A row lacking the wanted direction is passed over, so
    // "RSLP_InnerGlowIntensity" is found for setting but not for reading.
    for (const TProperty& p : Properties)
        if ((forSet ? p.Set != nullptr : p.Get != nullptr) && Serves(p, l) && SameKey(p.Key, key)) return &p;
    // Null covers an unknown key, a key of another kind and a key without the wanted direction;
    // callers cannot tell these apart.
    return nullptr;
}

std::string Write(TForm form, const TValue& v)
{
    switch (form) {
    case TForm::Bool:
        return v.Int ? "1" : "0";
    case TForm::Int:
        return std::to_string(v.Int);
    case TForm::Float:
        return RSLayerFloatToStr(v.Float);
    case TForm::Colour:
        return RSColorToString(TColor(v.Int));
    case TForm::Lines:
        return RSLayerEncodeLines(v.Text);
    case TForm::Ints: {
        std::string s;
        // The comma goes before each number but the first: 10 and 20 give "10,20". An empty list
        // gives an empty text, which RSLayerStrToInts reads back as an empty list.
        for (size_t i = 0; i < v.Ints.size(); ++i) s += (i ? "," : "") + std::to_string(v.Ints[i]);
        return s;
    }
    // Text is returned without any escaping, so line breaks in a name or hint stand in the result
    // as they are. None shares the path, though rows of that form have no getter.
    case TForm::Text:
    case TForm::None:
        break;
    }
    return v.Text;
}

// False on a conversion error or a number out of the row's range.
bool Read(const TProperty& p, const std::string& text, TValue& v)
{
    switch (p.Form) {
    case TForm::None:
        // Whatever text comes with an action without a value is ignored, so it cannot make the
        // action fail.
        return true;
    case TForm::Bool:
        // Unknown words become false instead of an error, so a mistyped value switches a setting
        // off.
        v.Int = RSLayerStrToBool(text);
        return true;
    case TForm::Int:
        // Both bounds belong to the range: with 0 to 10000, "10000" is accepted and "10001" is
        // refused, not clamped.
        return RSLayerStrToInt(text, v.Int) && double(v.Int) >= p.Lo && double(v.Int) <= p.Hi;
    case TForm::Float:
        // Numbers outside the range are refused here as well, and a text such as "5px" has already
        // failed in the conversion.
        return RSLayerStrToFloat(text, v.Float) && v.Float >= p.Lo && v.Float <= p.Hi;
    case TForm::Colour: {
        TColor c = 0;
        if (!RSLayerStrToColor(text, c)) return false;
        // For "-1" and "-2" the random colour is already drawn at this point, so the layer
        // receives an ordinary colour and not the request for one.
        v.Int = c;
        return true;
    }
    case TForm::Text:
        // SetProperty has trimmed the text before, so spaces around a name or hint do not reach
        // the layer.
        v.Text = text;
        return true;
    case TForm::Lines:
        // Decoding follows that trimming, so line breaks written as markers at either end of the
        // text are kept.
        v.Text = RSLayerDecodeLines(text);
        return true;
    case TForm::Ints:
        return RSLayerStrToInts(text, v.Ints);
    }
    return false;
}

} // namespace

void TRSLayer::GetProperties(std::vector<std::string>& lines) const
{
    // Earlier contents of the list are dropped. The lines follow the order of the table, and rows
    // without a getter are left out, so actions do not appear as properties.
    lines.clear();
    for (const TProperty& p : Properties)
        if (p.Get && Serves(p, *this)) lines.push_back(std::string(p.Key) + "=" + Write(p.Form, p.Get(*this)));
}

bool TRSLayer::GetProperty(const std::string& key, std::string& value) const
{
    // When no row is found, value keeps what the caller had in it.
    const TProperty* p = Find(key, *this, false);
    if (!p) return false;
    value = Write(p->Form, p->Get(*this));
    return true;
}

bool TRSLayer::SetProperty(const std::string& key, const std::string& value)
{
    const TProperty* p = Find(key, *this, true);
    TValue v;
    // The order matters: without a row nothing is read, and Set runs only after the text was
    // converted and found in range. False therefore means that the layer was not changed, whether
    // the key, the text or the setter was the reason.
    return p && Read(*p, Trim(value), v) && p->Set(*this, v);
}
