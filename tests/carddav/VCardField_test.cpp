/*
 * Tests how single vCard lines are read and written. TVCStringList is shown working as a delimited
 * list, a line list and a NAME=value list. SplitParameterElements splits parameter values, and
 * TVCardField parses one content line into group prefix, upper-cased name, merged parameters,
 * value components and a quoted-printable flag, then writes it back with vText. Tables of rows
 * drive most cases, each row named in its failure message. The quoted-printable test sets a code
 * page and resets it at its end.
 */
#include "VCardTestSupport.h"

#include "carddav/vcard/VCardField.h"
#include "platform/TextCodec.h"

using namespace mrby;

namespace {

// Copies the items into a QStringList so gtest can compare and print whole lists at once.
QStringList items(const TVCStringList& l) {
    return QStringList(l.Items().begin(), l.Items().end());
}

} // namespace

// Splitting on semicolons keeps every empty item, the trailing one included, so "a;;b c;" gives
// four items. Blanks are not trimmed. Any index past either end, negative included, reads as an
// empty string, and joining gives back the original text.
TEST(VCStringList, ReadsPastTheEndAsEmptyAndSplitsStrictly) {
    TVCStringList l;
    l.SetDelimitedText(u"a;;b c;");
    EXPECT_EQ(items(l), (QStringList{"a", "", "b c", ""}));
    EXPECT_EQ(l.Strings(7), QString());
    EXPECT_EQ(l[-1], QString());
    EXPECT_EQ(l.DelimitedText(), "a;;b c;");

    l.SetDelimitedText(u"");
    // Empty text gives no items, while one empty item joins to empty text. So empty text does not
    // round-trip to a count of one.
    EXPECT_EQ(l.Count(), 0);
    l.Add(QString());
    EXPECT_EQ(l.DelimitedText(), QString()) << "one empty item joins to empty text";

    // CR LF, CR and LF each end a line. The blank line between them stays an empty item, and the
    // final line end adds no trailing empty item.
    l.SetLines(u"one\r\ntwo\rthree\n\nfive\r\n");
    EXPECT_EQ(items(l), (QStringList{"one", "two", "three", "", "five"}));
}

TEST(VCStringList, NameValueEntries) {
    // Names match without regard to case. The value is everything after the first "=", so
    // "X-A=b=c" has the value "b=c". "=" is an entry with an empty name, and a name must match
    // whole, which is why "TYP" is not found.
    TVCStringList l{"TYPE=home,pref", "=", "X-A=b=c"};
    EXPECT_EQ(l.IndexOfName(u"type"), 0);
    EXPECT_EQ(l.Values(u"Type"), "home,pref");
    EXPECT_EQ(l.Values(u"X-A"), "b=c");
    EXPECT_EQ(l.Names(1), QString());
    EXPECT_EQ(l.IndexOfName(u"TYP"), -1);
    // For a name already present, SetValues rewrites that entry in place. For a new name it
    // appends one at the end.
    l.SetValues(u"TYPE", u"work");
    l.SetValues(u"VALUE", u"uri");
    EXPECT_EQ(items(l), (QStringList{"TYPE=work", "=", "X-A=b=c", "VALUE=uri"}));
    l.RemoveName(u"x-a");
    EXPECT_EQ(items(l), (QStringList{"TYPE=work", "=", "VALUE=uri"}));
}

// Commas or blanks separate elements, and blanks around an element are trimmed. Empty elements at
// either end are kept, while an empty value gives no elements. Inside double quotes a doubled
// quote stands for one. A quote that never closes runs to the end, and text right after a closing
// quote starts the next element.
TEST(VCardField, ParameterElements) {
    struct Row {
        const char* value;
        QStringList elements;
    } rows[] = {
        {"home,pref", {"home", "pref"}},
        {"home pref", {"home", "pref"}},
        {" a , b ", {"a", "b"}},
        {",pref", {"", "pref"}},
        {"work,", {"work", ""}},
        {"", {}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"never closed", {"never closed"}},
        {"\"a\"b", {"a", "b"}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(QStringList(SplitParameterElements(QString::fromUtf8(r.value))), r.elements) << r.value;
}

// The group prefix is taken before the first dot, and the name is upper-cased. Repeated TYPE
// parameters merge into one comma list, and the second, repeated HOME adds nothing. Parameter
// values keep their case. A quoted-printable encoding, however it is spelled, sets the flag, is
// decoded and is not kept as a parameter.
TEST(VCardField, ReadsLines) {
    struct Row {
        const char* line;
        const char* prefix;
        const char* name;
        QStringList attributes;
        QStringList values;
        // Whether the line was quoted-printable. The values are already decoded either way.
        bool quotedPrintable;
    } rows[] = {
        {"item1.EMAIL;type=INTERNET;type=pref:a", "item1", "EMAIL", {"TYPE=INTERNET,pref"}, {"a"}, false},
        {"item1.X-ABLabel:_$!<Other>!$_", "item1", "X-ABLABEL", {}, {"_$!<Other>!$_"}, false},
        // The bare words of vCard 2.1 are types, or encodings where they name one.
        {"TEL;CELL:555", "", "TEL", {"TYPE=CELL"}, {"555"}, false},
        {"TEL;CELL;VOICE:555", "", "TEL", {"TYPE=CELL,VOICE"}, {"555"}, false},
        {"ADR;WORK;TYPE=pref:a", "", "ADR", {"TYPE=WORK,pref"}, {"a"}, false},
        {"PHOTO;JPEG;B:AAAA", "", "PHOTO", {"TYPE=JPEG", "ENCODING=B"}, {"AAAA"}, false},
        {"NOTE;QUOTED-PRINTABLE:a=3Db", "", "NOTE", {}, {"a=b"}, true},
        {"TEL;TYPE=HOME;TYPE=VOICE:1", "", "TEL", {"TYPE=HOME,VOICE"}, {"1"}, false},
        {"TEL;TYPE=HOME;type=HOME:1", "", "TEL", {"TYPE=HOME"}, {"1"}, false},
        {"email;Type=Home;X-a=1:x", "", "EMAIL", {"TYPE=Home", "X-A=1"}, {"x"}, false},
        {"N:Doe;John;;;", "", "N", {}, {"Doe", "John", "", "", ""}, false},
        {"FN:", "", "FN", {}, {""}, false},
        {"NOTE:a:b", "", "NOTE", {}, {"a:b"}, false},
        {"NOTE;ENCODING=QUOTED-PRINTABLE:a=3Db", "", "NOTE", {}, {"a=b"}, true},
        // CHARSET decodes a quoted-printable value and then goes: the value is text.
        {"NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:x=C3=A9", "", "NOTE", {}, {"x\u00e9"}, true},
        {"NOTE;CHARSET=ISO-8859-1;QUOTED-PRINTABLE:caf=E9", "", "NOTE", {}, {"caf\u00e9"}, true},
        {"N;CHARSET=SHIFT_JIS;ENCODING=QUOTED-PRINTABLE:=83=5E;=83=60",
         "",
         "N",
         {},
         {"\u30bf", "\u30c1"},
         true},
        {"NOTE;CHARSET=windows-1252:\u20ac", "", "NOTE", {}, {"\u20ac"}, false},
        {"NOTE;ENCODING=quoted-printable:a=3Db", "", "NOTE", {}, {"a=b"}, true},
        // A semicolon escaped by a backslash stays in its component, escape and all.
        {"NOTE:a\\;b;c", "", "NOTE", {}, {"a\\;b", "c"}, false},
        {"NOTE:a\\\\;b", "", "NOTE", {}, {"a\\\\", "b"}, false},
        // Double quotes protect ":" and ";" in a parameter value; a quote that never closes does not.
        {"X-A;P=\"x:y;z\";Q=1:v", "", "X-A", {"P=\"x:y;z\"", "Q=1"}, {"v"}, false},
        {"X-A;P=\"x:y", "", "X-A", {"P=\"x"}, {"y"}, false},
        // A quote opens only at the start of a parameter value; elsewhere it is an ordinary character.
        {"X-A;y\"P=:x;z\";Q=a", "", "X-A", {"Y\"P="}, {"x", "z\"", "Q=a"}, false},
        {"X-A;P=a\"b:c\":v", "", "X-A", {"P=a\"b"}, {"c\":v"}, false},
        // A dot inside a parameter does not start a group.
        {"TEL;X-A=1.2:555", "", "TEL", {"X-A=1.2"}, {"555"}, false},
        {"a.b.c:v", "a", "B.C", {}, {"v"}, false},
        {"x.:foo", "x", "", {}, {"foo"}, false},
        {"item2.foo", "item2", "FOO", {}, {}, false},
        // Quotes that hide every ":" hide none; parameters of a line without ":" stay parameters.
        {"NOTE;X-P=\"abc:de\"f", "", "NOTE", {"X-P=\"abc"}, {"de\"f"}, false},
        {"NOTE;x-p=abc", "", "NOTE", {"X-P=abc"}, {""}, false},
        {"NOTE;X-P=\"abc", "", "NOTE", {"X-P=\"abc"}, {""}, false},
        {"BEGIN", "", "BEGIN", {}, {}, false},
        {":abc", "", "", {}, {}, false},
        {" \t ", "", "", {}, {}, false},
    };
    for (const Row& r : rows) {
        // The constructor does all of the parsing; the fields are then read directly.
        TVCardField f(QString::fromUtf8(r.line));
        SCOPED_TRACE(r.line);
        EXPECT_EQ(f.FieldPrefix, QString::fromUtf8(r.prefix));
        EXPECT_EQ(f.FieldName, QString::fromUtf8(r.name));
        EXPECT_EQ(items(f.Attributes), r.attributes);
        EXPECT_EQ(items(f.Values), r.values);
        EXPECT_EQ(f.QuotedPrintable, r.quotedPrintable);
    }
}

// On writing, a list of parameter values becomes one parameter per element, so "type=HOME,pref"
// gives two TYPE entries. A bare vCard 2.1 word becomes TYPE=. Quoted elements keep their quotes,
// names are upper-cased, leading blanks and a leading dot go, a line without a colon gains one,
// and a line with no name writes nothing.
TEST(VCardField, WritesLines) {
    struct Row {
        const char* line;
        const char* text;
    } rows[] = {
        {"item1.TEL;type=HOME,pref:1", "item1.TEL;TYPE=HOME;TYPE=pref:1"},
        {"EMAIL;TYPE=,pref:a", "EMAIL;TYPE=;TYPE=pref:a"},
        {"TEL;CELL:555", "TEL;TYPE=CELL:555"},
        {"X-A;P=\"x:y;z\";Q=\"a,b\",c:v", "X-A;P=\"x:y;z\";Q=\"a,b\";Q=c:v"},
        {"N:Doe;John;;;", "N:Doe;John;;;"},
        {"X-A;P=\"say \"\"hi\"\", you\";Q=\"\"\"x\":v", "X-A;P=\"say \"\"hi\"\", you\";Q=\"\"\"x\":v"},
        {"NOTE:a\\;b\\,c", "NOTE:a\\;b\\,c"},
        {"FN:", "FN:"},
        {".a.b:v", ".A.B:v"},
        {"  .a:v", "A:v"},
        {"BEGIN", "BEGIN:"},
        {":abc", ""},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TVCardField(QString::fromUtf8(r.line)).vText(), QString::fromUtf8(r.text)) << r.line;
}

// Each line break in a value, whether CR LF, CR or LF, becomes the escape \n. A line break inside
// a quoted parameter value becomes a blank. The unquoted "c d" splits at the blank into its own
// X-P parameters.
TEST(VCardField, NoValueOrNameCanBreakTheLine) {
    TVCardField f(u"X-NOTE;X-P=a:x");
    f.Values.Item(0) = QStringLiteral("one\r\ntwo\rthree\nfour");
    f.Attributes.Item(0) = QStringLiteral("X-P=\"a\r\nb\",c d");
    EXPECT_EQ(f.vText(), "X-NOTE;X-P=\"a b\";X-P=c;X-P=d:one\\ntwo\\nthree\\nfour");
}

TEST(VCardField, QuotedPrintableIsWrittenAsOneLineThatReadsBack) {
    // A code page other than UTF-8 is set to show that the encoded bytes do not follow it. It is
    // cleared again at the end, so later tests start from the default.
    text::setAnsiCodePage("windows-1252");
    // A leading blank, an "=", a run long enough to need folding, CR LF line ends and a blank
    // before a line end: all of these must survive the encoding.
    const QString value =
        QStringLiteral(" caf\u00e9 = 100%, ") + QString(90, u'x') + QStringLiteral("\r\nline two \r\n");
    TVCardField f(u"NOTE;ENCODING=QUOTED-PRINTABLE:");
    f.Values.Item(0) = value;
    const QString line = f.vText();
    EXPECT_FALSE(line.contains(u'\r') || line.contains(u'\n')) << line.toStdString();
    // The encoded bytes are UTF-8 whatever the code page, and the line says so.
    EXPECT_TRUE(line.startsWith(u"NOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:=20caf=C3=A9 =3D 100%,"))
        << line.toStdString();
    // Reading the written line back must set the flag again and decode to exactly the original
    // value.
    TVCardField back(line);
    EXPECT_TRUE(back.QuotedPrintable);
    EXPECT_EQ(back.Values.Strings(0), value);
    text::setAnsiCodePage({});
}

// Each of the 20000 parameters carries a TYPE and a distinct P name.
TEST(VCardField, ManyParametersOfOneNameMergeIntoOne) {
    QString line = QStringLiteral("X-A");
    for (int i = 0; i < 20000; ++i)
        line += QStringLiteral(";TYPE=t%1;P%2=%2").arg(i % 3).arg(i);
    line += QStringLiteral(":v");
    TVCardField f(line);
    QStringList types;
    for (int i = 0; i < 20000; ++i)
        types << QStringLiteral("t%1").arg(i % 3);
    // The TYPE values merge into the first attribute, and the 20000 distinct P parameters follow
    // it, which makes 20001.
    ASSERT_EQ(f.Attributes.Count(), 20001);
    // The merged list keeps every value in order, repeats included: t0,t1,t2,t0 and so on.
    EXPECT_EQ(f.Attributes.Strings(0), "TYPE=" + types.join(u','));
    EXPECT_EQ(f.Attributes.Strings(20000), "P19999=19999");
    EXPECT_EQ(f.Values.Strings(0), "v");
}
