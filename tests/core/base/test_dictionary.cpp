/*
 * Checks TRSDictionary by building dictionaries, turning them into text with Dump and reading text
 * back with Parse, then comparing what arrives. Dump(0) gives the brace form, Dump(1) the
 * angle-bracket form and Dump(2) an indented debug listing; Parse takes the first two. Sample
 * supplies one nested dictionary that several tests share, and ExpectSame walks two dictionaries
 * together, calling ExpectSameValue, which calls it back for nested ones. Other tests cover key
 * folding, bucket order, ownership of removed values, the enumerator and how doubles are written.
 */
#include "core/base/rsdictionary.h"

#include "core/base/rsdefs.h"
#include "core/base/rstext.h"

#include "support/oracle.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace {

std::string U8(const std::u16string& s)
{
    // UTF-8 lets the results be compared with plain string literals and printed in failure
    // messages.
    return RSUtf16ToUtf8(s);
}

// A value of another kind records a failure that names its real class, and the result is then
// null. The check does not end the test, so callers that use the result at once rely on the kind
// being right.
template <typename T>
T* As(TRSDictionaryObject* v)
{
    auto p = dynamic_cast<T*>(v);
    EXPECT_NE(p, nullptr) << (v ? v->ClassName() : "null");
    return p;
}

// A value kind the dictionary has no knowledge of: the dumps fall back to its class name, and
// Assign refuses to clone it.
class TFoo : public TRSDictionaryObject {
public:
    std::string ClassName() const override { return "TFoo"; }
};

// A dictionary with every value kind, nested.
std::unique_ptr<TRSDictionary> Sample()
{
    auto d = std::make_unique<TRSDictionary>();
    // The smallest 32-bit integer is written as a subtraction because 2147483648 on its own does
    // not fit an int.
    d->InsertInteger(u"int", -2147483647 - 1);
    d->InsertInteger(u"max", 2147483647);
    d->InsertDouble(u"two", 2.0);
    // One third has no finite decimal form, so it comes back equal only if enough digits are
    // written.
    d->InsertDouble(u"third", 1.0 / 3.0);
    d->InsertDouble(u"big", 1e20);
    d->InsertDouble(u"small", -1.25e-7);
    // The smallest positive double, a subnormal; losing a little precision here would turn it into
    // zero.
    d->InsertDouble(u"tiny", 4.9406564584124654e-324);
    d->InsertDouble(u"dblmax", DBL_MAX);
    d->InsertBoolean(u"yes", true);
    d->InsertBoolean(u"no", false);
    // The closing backslash lands right before the closing quote in the text, so it has to be
    // escaped or the quote would be read as part of the value.
    d->InsertString(u"path", u"C:\\temp\\");
    d->InsertString(u"quote", u"say \"hi\"\\");
    d->InsertString(u"unc", u"\\\\server\\share");
    // Covers UTF-8 lengths of two, three and four bytes; the four-byte character is a surrogate
    // pair in UTF-16.
    d->InsertString(u"wide", u"\u00E9\u20AC\U0001F600 \u0416");
    d->InsertString(u"empty", u"");
    auto inner = std::make_unique<TRSDictionary>();
    // "#text" is the key GetString looks under when the value asked for is itself a dictionary.
    inner->InsertString(u"#text", u"inner text");
    inner->InsertInteger(u"n", 7);
    inner->InsertDictionary(u"emptydict", std::make_unique<TRSDictionary>());
    d->InsertDictionary(u"inner", std::move(inner));
    auto list = std::make_unique<TRSDictionaryValueList>();
    list->Add(std::make_unique<TRSDictionaryValueInteger>(1));
    list->Add(std::make_unique<TRSDictionaryValueWideString>(u"two\\"));
    list->Add(std::make_unique<TRSDictionaryValueList>());
    auto li = std::make_unique<TRSDictionary>();
    li->InsertDouble(u"x", 0.1);
    list->Add(std::move(li));
    d->InsertList(u"list", std::move(list));
    return d;
}

// Values equal in kind and value, recursively.
void ExpectSameValue(const TRSDictionaryObject* a, const TRSDictionaryObject* b, const std::string& where);

// Equal counts plus a lookup of each key of a in b make the key sets equal, so b needs no walk of
// its own. The lookup passes true to get null for a missing key instead of an exception, and
// ExpectSameValue reports that null together with the path.
void ExpectSame(const TRSDictionary& a, const TRSDictionary& b, const std::string& where = "")
{
    EXPECT_EQ(a.Count(), b.Count()) << where;
    TRSStrStrEnumerator e;
    while (a.Next(e)) {
        ExpectSameValue(e.Value(), b.Get(e.Key(), true), where + "/" + U8(e.Key()));
    }
}

void ExpectSameValue(const TRSDictionaryObject* a, const TRSDictionaryObject* b, const std::string& where)
{
    ASSERT_NE(b, nullptr) << where;
    // The casts of b below are used unchecked, which holds because the class names match from here
    // on. A failed ASSERT leaves this call only, so the caller goes on to its next key.
    ASSERT_EQ(a->ClassName(), b->ClassName()) << where;
    if (auto x = dynamic_cast<const TRSDictionaryValueDouble*>(a)) {
        const double y = dynamic_cast<const TRSDictionaryValueDouble*>(b)->Value;
        // NaN is unequal to itself, so two NaNs are accepted explicitly.
        EXPECT_TRUE(x->Value == y || (std::isnan(x->Value) && std::isnan(y))) << where << " " << x->Value << " " << y;
        // -0.0 == 0.0 is true, so a lost minus sign shows only in the sign bit.
        EXPECT_EQ(std::signbit(x->Value), std::signbit(y)) << where;
    } else if (auto l = dynamic_cast<const TRSDictionaryValueList*>(a)) {
        auto m = dynamic_cast<const TRSDictionaryValueList*>(b);
        ASSERT_EQ(l->Count(), m->Count()) << where;
        for (size_t i = 0; i < l->Count(); ++i) {
            ExpectSameValue(l->Item(i), m->Item(i), where + "[" + std::to_string(i) + "]");
        }
    } else if (auto d = dynamic_cast<const TRSDictionary*>(a)) {
        ExpectSame(*d, *dynamic_cast<const TRSDictionary*>(b), where);
    } else {
        // The remaining kinds, such as integers, booleans and strings, are compared by their text;
        // the class check above already keeps the integer 1 apart from the string "1".
        EXPECT_EQ(U8(TRSDictionary::ValueText(a)), U8(TRSDictionary::ValueText(b))) << where;
    }
}

} // namespace

TEST(Dictionary, BraceFormOfTheSmallExample)
{
    TRSDictionary d;
    d.InsertString(u"b", u"x\"y");
    d.InsertInteger(u"a", 1);
    const std::u16string text = d.Dump(0);
    EXPECT_EQ(U8(text), R"({"a":1,"b":"x\"y"})"); // A and B hash to buckets 65 and 66
    TRSDictionary back;
    EXPECT_TRUE(back.Parse(text));
    ExpectSame(d, back);
    EXPECT_EQ(U8(back.GetString(u"b")), "x\"y");
}

TEST(Dictionary, EveryKindSurvivesTheBraceForm)
{
    auto d = Sample();
    const std::u16string text = d->Dump(0);
    TRSDictionary back;
    ASSERT_TRUE(back.Parse(text)) << U8(text);
    ExpectSame(*d, back);
    // Parse inserts the keys in the order of the text, so entries that share a bucket keep their
    // order and the second dump matches the first character for character.
    EXPECT_EQ(back.Dump(0), text);
    // Doubles always carry a full stop, so they come back as doubles.
    EXPECT_NE(text.find(u"\"two\":2.0"), std::u16string::npos) << U8(text);
    // The full stop goes into the mantissa, before the exponent: 1E20 becomes 1.0E20.
    EXPECT_NE(text.find(u"\"big\":1.0E20"), std::u16string::npos);
    EXPECT_NE(text.find(u"\"path\":\"C:\\\\temp\\\\\""), std::u16string::npos);
    // A special double and a clone of everything.
    d->InsertDouble(u"nan", std::nan(""));
    // Negative infinity.
    d->InsertDouble(u"inf", -HUGE_VAL);
    d->InsertDouble(u"negzero", -0.0);
    TRSDictionary again;
    ASSERT_TRUE(again.Parse(d->Dump(0)));
    ExpectSame(*d, again);
    TRSDictionary copy;
    copy.Assign(*d);
    ExpectSame(*d, copy);
    EXPECT_EQ(copy.Dump(0), d->Dump(0));
}

TEST(Dictionary, BraceFormIsJsonThatPythonReadsBack)
{
    auto d = Sample();
    d->Remove(u"dblmax");
    const std::string path = std::string(RASTRUM_BINARY_DIR) + "/tests/dictionary_json.txt";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before Python opens it.
    std::ofstream(path, std::ios::binary) << U8(d->Dump(0));
    // The script prints one value of each interesting kind; hex() shows the exact bits of one
    // third, which a rounded decimal could hide.
    const TRunResult python =
        RunPython("import json,sys\nd=json.loads(open(sys.argv[1],encoding='utf-8').read())\n"
                  "print(d['int'],d['two'],d['big'],d['small'],d['path'],d['quote'],d['unc'],d['inner']['n'],"
                  "d['list'][1],d['list'][3]['x'],d['yes'],d['third'].hex())\n",
            {path});
    EXPECT_TRUE(python.Ok());
    EXPECT_EQ(python.Out,
        "-2147483648 2.0 1e+20 -1.25e-07 C:\\temp\\ say \"hi\"\\ \\\\server\\share 7 two\\ 0.1 True "
        "0x1.5555555555555p-2\n");
}

TEST(Dictionary, HandWrittenBraceTexts)
{
    TRSDictionary d;
    // Blanks and line breaks between tokens are skipped, single quotes work like double ones, and
    // the second "k" joins the first in a list instead of replacing it.
    EXPECT_TRUE(d.Parse(u"  \r\n{\"k\":1, \"k\" : 2,'s':'it\\'s',\"w\":[1.5, 15, abc, true, -3, 1e-5, $10, {}],"
                        u"\"e\":[],\"o\":{\"p\":{\"q\":false}}}"));
    auto k = As<TRSDictionaryValueList>(d.Get(u"k"));
    ASSERT_EQ(k->Count(), 2u);
    EXPECT_EQ(As<TRSDictionaryValueInteger>(k->Item(0))->Value, 1);
    EXPECT_EQ(As<TRSDictionaryValueInteger>(k->Item(1))->Value, 2);
    EXPECT_EQ(U8(d.GetString(u"s")), "it's");
    auto w = As<TRSDictionaryValueList>(d.Get(u"w"));
    ASSERT_EQ(w->Count(), 8u);
    EXPECT_EQ(As<TRSDictionaryValueDouble>(w->Item(0))->Value, 1.5);
    EXPECT_EQ(As<TRSDictionaryValueInteger>(w->Item(1))->Value, 15);
    // The bare word abc is neither a number nor true or false, and it is read as the integer 0.
    EXPECT_EQ(As<TRSDictionaryValueInteger>(w->Item(2))->Value, 0);
    EXPECT_EQ(As<TRSDictionaryValueBoolean>(w->Item(3))->Value, true);
    EXPECT_EQ(As<TRSDictionaryValueInteger>(w->Item(4))->Value, -3);
    // An exponent makes a number a double even without a full stop.
    EXPECT_EQ(As<TRSDictionaryValueDouble>(w->Item(5))->Value, 1e-5);
    // A dollar sign marks hexadecimal, so $10 is 16.
    EXPECT_EQ(As<TRSDictionaryValueInteger>(w->Item(6))->Value, 16);
    EXPECT_TRUE(As<TRSDictionary>(w->Item(7))->IsEmpty());
    EXPECT_EQ(As<TRSDictionaryValueList>(d.Get(u"e"))->Count(), 0u);
    // The last argument searches nested dictionaries too: q lies two levels down, in o and then p.
    EXPECT_FALSE(As<TRSDictionaryValueBoolean>(d.Get(u"q", false, true))->Value);
    EXPECT_EQ(U8(d.Dump(0)).find("\"k\":[1,2]") != std::string::npos, true);
    // Parse adds to what is there: a repeated key extends the list.
    EXPECT_TRUE(d.Parse(u"{\"k\":3}"));
    EXPECT_EQ(As<TRSDictionaryValueList>(d.Get(u"k"))->Count(), 3u);
}

TEST(Dictionary, SyntaxErrorsKeepWhatWasRead)
{
    // present names the keys that must survive the failed parse, at whatever depth; an empty list
    // means that nothing may have been stored.
    struct Case {
        std::u16string text;
        std::vector<std::u16string> present;
    } cases[] = {
        {u"x{\"a\":1}", {}}, // neither form
        {u"", {}},
        {u"\t{\"a\":1}", {}}, // a tab is not blank
        {u"{\"a\":1 \"b\":2}", {u"a"}}, // missing comma
        {u"{\"a\":1,b:2}", {u"a"}}, // unquoted key
        {u"{\"a\" 1}", {}}, // missing colon
        {u"{\"a\":\t\"x\"}", {u"a"}}, // the tab is read as a word, then a quote follows
        {u"{\"a\":1,\"b\":\"open", {u"a"}}, // unterminated text
        {u"{\"a\":[1,2", {u"a"}}, // unterminated list: its items stay
        {u"{\"a\":", {}},
        {u"{\"a\":1,\"b\":{\"c\":2,", {u"a", u"b", u"c"}},
    };
    for (const auto& c : cases) {
        TRSDictionary d;
        EXPECT_FALSE(d.Parse(c.text)) << U8(c.text);
        for (const auto& k : c.present) {
            // The search goes into nested dictionaries because c in the last case lies inside b.
            EXPECT_TRUE(d.Exists(k, true)) << U8(c.text) << " " << U8(k);
        }
        if (c.present.empty()) {
            EXPECT_TRUE(d.IsEmpty()) << U8(c.text);
        }
    }
    TRSDictionary d;
    EXPECT_FALSE(d.Parse(u"{\"a\":[1,2"));
    EXPECT_EQ(As<TRSDictionaryValueList>(d.Get(u"a"))->Count(), 2u);
}

TEST(Dictionary, NestingIsLimited)
{
    // The three ways to nest: a dictionary in a dictionary, a list in a list, and an element in an
    // element.
    for (const char16_t* unit : {u"{\"a\":", u"[", u"<a>"}) {
        std::u16string deep;
        for (int i = 0; i < 100000; ++i) {
            deep += unit;
        }
        TRSDictionary d;
        // A text has to begin with a brace or an angle bracket, so the lists are put behind a key.
        // The 100,000 levels are never closed, so false is due in any case; what counts is that
        // Parse returns at all.
        EXPECT_FALSE(d.Parse(unit[0] == u'[' ? u"{\"x\":" + deep : deep));
    }
    // Well inside the limit still parses.
    std::u16string ok;
    for (int i = 0; i < 400; ++i) {
        ok += u"{\"a\":";
    }
    ok += u"1";
    for (int i = 0; i < 400; ++i) {
        ok += u"}";
    }
    TRSDictionary d;
    EXPECT_TRUE(d.Parse(ok));
    // One key per level and no blanks, so the dump has to repeat the input exactly.
    EXPECT_EQ(d.Dump(0), ok);
}

TEST(Dictionary, AngleBracketForm)
{
    TRSDictionary d;
    // Attributes become keys of the element's own dictionary, while its text goes one level
    // deeper, under "#content" and there "#text".
    EXPECT_TRUE(d.Parse(u"<a x=\"1\">hi</a>"));
    TRSDictionary* a = d.GetDictionary(u"a");
    EXPECT_EQ(U8(a->GetString(u"x")), "1");
    EXPECT_EQ(U8(a->GetDictionary(u"#content")->GetString(u"#text")), "hi");
    // Asked for an element, GetString finds its text through "#content" by itself.
    EXPECT_EQ(U8(d.GetString(u"a")), "hi");

    // An XMP packet: declaration, namespaces, attributes, repeated elements,
    // empty elements, and a Windows path ending in a backslash.
    const std::u16string xmp =
        u"<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        u"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        u" <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        u"  <rdf:Description rdf:about=\"\" xmp:CreatorTool=\"T\" xmpMM:DerivedFrom='C:\\img\\'>\n"
        u"   <dc:subject><rdf:Bag><rdf:li>one</rdf:li><rdf:li>two</rdf:li></rdf:Bag></dc:subject>\n"
        u"   <xmp:Rating>5</xmp:Rating><empty/>\n"
        u"  </rdf:Description>\n"
        u" </rdf:RDF>\n"
        u"</x:xmpmeta>\n"
        u"<?xpacket end=\"w\"?>";
    TRSDictionary x;
    EXPECT_TRUE(x.Parse(xmp));
    EXPECT_EQ(U8(x.GetString(u"xmp:CreatorTool", true)), "T");
    // In an attribute a backslash is an ordinary character, so the one before the closing quote
    // does not escape it.
    EXPECT_EQ(U8(x.GetString(u"xmpMM:DerivedFrom", true)), "C:\\img\\");
    EXPECT_EQ(U8(x.GetString(u"xmp:Rating", true)), "5");
    // Elements repeated under one parent become a list, as repeated keys do in the brace form.
    auto li = As<TRSDictionaryValueList>(x.Get(u"rdf:li", false, true));
    EXPECT_EQ(li->Count(), 2u);
    // GetString joins the items of a list with a comma and a blank.
    EXPECT_EQ(U8(x.GetString(u"rdf:li", true)), "one, two");
    EXPECT_TRUE(x.Exists(u"empty", true));
    // The key of a declaration is its name without the question mark.
    auto decl = As<TRSDictionaryValueList>(x.Get(u"xpacket")); // two declarations
    EXPECT_EQ(U8(As<TRSDictionary>(decl->Item(1))->GetString(u"end")), "w");

    // In order: a tag never closed, an attribute without a value, an element without an end tag,
    // an unfinished declaration, an unterminated attribute value, an end tag with no start, and a
    // blank before the name.
    struct Bad {
        std::u16string text;
    } bad[] = {{u"<a"}, {u"<a x>"}, {u"<a>text"}, {u"<?x a=\"1\""}, {u"<a x=\"1>"}, {u"</a>"}, {u"< a/>"}};
    for (const auto& b : bad) {
        TRSDictionary e;
        EXPECT_FALSE(e.Parse(b.text)) << U8(b.text);
    }
}

TEST(Dictionary, AngleAndDebugFormsOfEveryKind)
{
    auto d = Sample();
    // Texts of the angle form come back as element texts.
    TRSDictionary back;
    EXPECT_TRUE(back.Parse(d->Dump(1)));
    // Numbers and booleans stand in the markup as bare element text, so each value is compared as
    // the text GetString gives.
    struct Case {
        const char16_t* key;
        const char* text;
    } cases[] = {
        {u"int", "-2147483648"},
        {u"two", "2.0"},
        {u"big", "1.0E20"},
        {u"yes", "true"},
        {u"wide", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 \xD0\x96"},
        {u"path", "C:\\\\temp\\\\"}, // the angle form reads escapes as written
        {u"inner", "inner text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(back.GetString(c.key)), c.text) << U8(c.key);
    }
    // An empty text gives an element without text.
    EXPECT_TRUE(back.Exists(u"empty"));
    // The element is there but holds no text to return, and GetString throws instead of giving an
    // empty string.
    EXPECT_THROW(back.GetString(u"empty"), ERSException);

    TRSDictionary s;
    s.InsertInteger(u"a", 1);
    auto b = std::make_unique<TRSDictionary>();
    b->InsertString(u"c", u"x\"y");
    s.InsertDictionary(u"b", std::move(b));
    auto l = std::make_unique<TRSDictionaryValueList>();
    l->Add(std::make_unique<TRSDictionaryValueBoolean>(true));
    l->Add(std::make_unique<TRSDictionaryValueDouble>(2.5));
    l->Add(std::make_unique<TFoo>());
    s.InsertList(u"l", std::move(l));
    // Each level indents by two blanks and lines end in CR LF. A list appears under the name
    // TObjectList, and a foreign class is wrapped in Unknown().
    EXPECT_EQ(U8(s.Dump(2)),
        "\"a\":\r\n"
        "  TRSDictionaryValueInteger(1)\r\n"
        "\"b\":\r\n"
        "  TRSDictionary(\r\n"
        "    \"c\":\r\n"
        "      TRSDictionaryValueWideString(\"x\\\"y\")\r\n"
        "  )\r\n"
        "\"l\":\r\n"
        "  TObjectList(\r\n"
        "    TRSDictionaryValueBoolean(true)\r\n"
        "    TRSDictionaryValueDouble(2.5)\r\n"
        "    Unknown(TFoo)\r\n"
        "  )\r\n");
    // List items are written one after another with no element around them, so the borders between
    // them are gone from this form.
    EXPECT_EQ(U8(s.Dump(1)), "<a>1</a><b><c>x\\\"y</c></b><l>true2.5TFoo</l>");
    // The debug form is 8-bit text: what Windows-1252 cannot hold becomes "?".
    TRSDictionary w;
    w.InsertString(u"\u0436", u"\u00E9\u20AC\u4E2D");
    EXPECT_EQ(U8(w.Dump(2)), "\"?\":\r\n  TRSDictionaryValueWideString(\"\xC3\xA9\xE2\x82\xAC?\")\r\n");
    // The foreign object is written as its bare class name, without quotes.
    EXPECT_EQ(U8(s.Dump(0)), "{\"a\":1,\"b\":{\"c\":\"x\\\"y\"},\"l\":[true,2.5,TFoo]}");
}

TEST(Dictionary, KeysCaseFoldingAndBuckets)
{
    TRSDictionary d;
    d.InsertInteger(u"Name", 1);
    // Keys ignore case by default, and Insert replaces the value of an existing key, whereas Parse
    // would collect both in a list.
    d.InsertInteger(u"NAME", 2);
    EXPECT_EQ(d.Count(), 1);
    EXPECT_EQ(U8(d.GetString(u"name")), "2");
    // The second argument makes keys case-sensitive.
    TRSDictionary cs(103, true);
    cs.InsertInteger(u"Name", 1);
    cs.InsertInteger(u"NAME", 2);
    EXPECT_EQ(cs.Count(), 2);
    EXPECT_FALSE(cs.Exists(u"name"));
    // Non-Latin keys fold by Unicode, and distinct ones stay distinct.
    d.InsertInteger(u"\u0416\u0418\u0412", 3);
    // The lower-case spelling of the key above, so it replaces 3 with 4 and adds no entry.
    d.InsertInteger(u"\u0436\u0438\u0432", 4);
    d.InsertInteger(u"\u041C\u0418\u0420", 5);
    d.InsertInteger(u"\u65E5\u672C", 6);
    d.InsertInteger(u"\u4E2D\u6587", 7);
    // Name, the two Cyrillic words and the two CJK words.
    EXPECT_EQ(d.Count(), 5);
    EXPECT_EQ(U8(d.GetString(u"\u0416\u0438\u0412")), "4");
    EXPECT_EQ(U8(d.GetString(u"\u65E5\u672C")), "6");
    EXPECT_TRUE(d.Exists(u"STRASSE") == false);
    d.InsertInteger(u"stra\u00DFe", 8);
    // Folding turns the sharp s into "ss", so one letter matches two; the check before the
    // insertion shows that nothing else matched.
    EXPECT_TRUE(d.Exists(u"STRASSE"));

    // Sizes such as 9, 25 and 100 go up to the next prime, 11, 29 and 101, while 2 and 8 stay as
    // asked. Zero and negative sizes give the default of 103.
    struct Buckets {
        int32_t asked, got;
    } buckets[] = {{9, 11}, {103, 103}, {2, 2}, {8, 8}, {25, 29}, {100, 101}, {0, 103}, {-5, 103}};
    for (auto b : buckets) {
        EXPECT_EQ(TRSDictionary(b.asked).BucketCount(), b.got) << b.asked;
    }
    // ELF hash and a custom hash decide the order.
    EXPECT_EQ(RSElfHash(u"A"), 65u);
    // Nine letters at four bits each push the first ones into the top bits, so the step that folds
    // those back in is covered too.
    EXPECT_EQ(RSElfHash(u"ABCDEFGHI"), 0x0789EEA9u); // worked out independently
    // Hashes a to 6, b to 5 and c to 4, so walking the buckets upwards gives the reverse of the
    // alphabet.
    TRSDictionary rev(7, true, [](const std::u16string& k) { return uint32_t(6 - (k[0] - u'a')); });
    rev.InsertInteger(u"a", 1);
    rev.InsertInteger(u"c", 3);
    rev.InsertInteger(u"b", 2);
    EXPECT_EQ(U8(rev.Dump(0)), "{\"c\":3,\"b\":2,\"a\":1}");
}

TEST(Dictionary, GetRemoveNextAssignAndErrors)
{
    TRSDictionary d;
    try {
        d.Get(u"zz");
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Key \"zz\" not found");
    }
    // With true as the second argument a missing key gives null instead of an exception.
    EXPECT_EQ(d.Get(u"zz", true), nullptr);
    d.Insert(u"foo", std::make_unique<TFoo>());
    d.InsertInteger(u"n", 1);
    TRSDictionary copy;
    try {
        copy.Assign(d);
        FAIL();
    } catch (const ERSException& e) {
        EXPECT_STREQ(e.what(), "Cannot clone object \"TFoo\"");
    }
    EXPECT_THROW(d.GetDictionary(u"n"), ERSException);
    auto dict = std::make_unique<TRSDictionary>();
    dict->InsertInteger(u"inside", 5);
    d.InsertDictionary(u"sub", std::move(dict));
    EXPECT_THROW(d.GetString(u"sub"), ERSException); // no "#text" in it
    EXPECT_FALSE(d.Exists(u"inside"));
    EXPECT_TRUE(d.Exists(u"inside", true));

    // Remove without freeing hands the value to the caller.
    TRSDictionaryObject* kept = d.Get(u"foo");
    EXPECT_TRUE(d.Remove(u"foo", false));
    delete kept;
    EXPECT_FALSE(d.Remove(u"foo"));
    EXPECT_TRUE(d.Remove(u"n"));
    EXPECT_EQ(d.Count(), 1);
    // Extract also takes the entry out but returns the value itself, which stays usable after the
    // dictionary is empty.
    auto sub = d.Extract(u"sub");
    EXPECT_TRUE(d.IsEmpty());
    EXPECT_EQ(sub->ClassName(), "TRSDictionary");

    // Next visits buckets in order and chains in insertion order, then resets.
    TRSDictionary one(1);
    for (const char16_t* k : {u"z", u"a", u"m"}) {
        one.InsertInteger(k, 0);
    }
    TRSStrStrEnumerator e;
    std::string order;
    while (one.Next(e)) {
        order += U8(e.Key());
    }
    EXPECT_EQ(order, "zam");
    // The Next that returned false has put the enumerator back before the first bucket, so the
    // call below starts over at z.
    EXPECT_EQ(e.BucketIndex, -1);
    EXPECT_TRUE(one.Next(e));
    EXPECT_EQ(U8(e.Key()), "z");
    // Replacing a value keeps the entry's place.
    one.InsertString(u"a", u"new");
    order.clear();
    // The enumerator still stands on z from the call above; without the reset the walk would begin
    // at a.
    e.Reset();
    while (one.Next(e)) {
        order += U8(e.Key());
    }
    EXPECT_EQ(order, "zam");
    one.Clear();
    EXPECT_TRUE(one.IsEmpty());
    EXPECT_FALSE(one.Next(e));
}

TEST(Dictionary, NumbersIgnoreTheLocale)
{
    // Locale names differ between systems, so two spellings are tried before the test is skipped.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE")) {
        GTEST_SKIP() << "no comma-decimal locale installed";
    }
    TRSDictionary d;
    d.InsertDouble(u"x", 1.5);
    // A decimal comma here would give 1,5, which splits the number in two in the brace form.
    EXPECT_EQ(U8(d.Dump(0)), "{\"x\":1.5}");
    EXPECT_EQ(U8(d.GetString(u"x")), "1.5");
    TRSDictionary back;
    EXPECT_TRUE(back.Parse(u"{\"x\":2.25}"));
    EXPECT_EQ(As<TRSDictionaryValueDouble>(back.Get(u"x"))->Value, 2.25);
    // The locale belongs to the whole process, so it is set back for the tests that run after this
    // one.
    std::setlocale(LC_NUMERIC, "C");
}

TEST(Dictionary, DoubleTexts)
{
    // general rounds to 15 significant digits: 0.1 + 0.2 shows as 0.3, and 1e15, which needs 16
    // digits, switches to an exponent. text keeps as many digits as the exact value needs and has
    // a full stop throughout.
    struct Case {
        double v;
        const char* general;
        const char* text;
    } cases[] = {
        {2.0, "2", "2.0"},
        {1.5, "1.5", "1.5"},
        {-0.25, "-0.25", "-0.25"},
        {1e20, "1E20", "1.0E20"},
        {1e-5, "1E-5", "1.0E-5"},
        {0.0001, "0.0001", "0.0001"},
        {123456789012345.0, "123456789012345", "123456789012345.0"},
        {1e15, "1E15", "1.0E15"},
        {0.1 + 0.2, "0.3", "0.30000000000000004"},
        {0.0, "0", "0.0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U8(TRSDictionary::FormatDouble(c.v)), c.general);
        EXPECT_EQ(U8(TRSDictionary::FormatDouble(c.v, true)), c.text);
    }
}
