// The resources of the built LiveViewPlayer.exe, read back from the file as
// data: icon group 128, the manifest, the version information, dialog
// template 102 and its initialisation data.
#include "tests/app/ProgramDriver.h"

#include "dialogs/LiveViewPlayerDlgRes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using apptest::WinePath;

// The wide forms of the resource types (the narrow RT_ macros are in force).
const LPCWSTR kTypeGroupIcon = MAKEINTRESOURCEW(14);
// The numbers are the standard resource type ids in wide form, because FindResourceW and
// EnumResourceNamesW take LPCWSTR and the narrow RT_ macros would not convert.
const LPCWSTR kTypeIcon = MAKEINTRESOURCEW(3);
const LPCWSTR kTypeManifest = MAKEINTRESOURCEW(24);
const LPCWSTR kTypeVersion = MAKEINTRESOURCEW(16);
const LPCWSTR kTypeDialog = MAKEINTRESOURCEW(5);

// Maps the built program once per test and hands out copies of its resources, so that no code of
// the program runs. The tests reach the file through Resource or through m_module itself.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The data file flags map the file without running its entry point or loading the DLLs it
        // imports, while the resource functions still accept the handle.
        m_module = LoadLibraryExW(WinePath(LVP_PLAYER_EXE).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        // A failed assertion here keeps the test body from running, so the tests may use m_module
        // without checking it.
        ASSERT_NE(m_module, nullptr) << "error " << GetLastError();
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when the handle is still null.
        if (m_module) FreeLibrary(m_module);
    }

    // Returns a copy of the resource's bytes, or an empty vector when the module has no such
    // resource. Callers therefore check the size before they read. The copy stays valid after the
    // module is released.
    std::vector<BYTE> Resource(LPCWSTR type, LPCWSTR name) const {
        // FindResourceW takes the name before the type, the reverse of this method's own
        // parameters.
        HRSRC found = FindResourceW(m_module, name, type);
        if (!found) return {};
        const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(m_module, found)));
        return std::vector<BYTE>(data, data + SizeofResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

#pragma pack(push, 2)
// Packing to 2 bytes makes the struct match the file: 4 + 2 + 2 + 4 + 2 = 14 bytes. With default
// alignment it would be padded to 16, and the second entry onwards would be read from the wrong
// place.
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)

// Reads the group directory, then follows each entry's id to the icon image it names, so a
// directory that disagrees with its images fails as well as a wrong order.
TEST_F(ResourcesTest, IconGroupHoldsNineImagesInOrderWithTheirDepths) {
    std::vector<BYTE> group = Resource(kTypeGroupIcon, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_GE(group.size(), 6u);
    // The directory starts with three words: a reserved one, the type and the number of images.
    WORD header[3];
    memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[1], 1) << "resource type: icon";
    ASSERT_EQ(header[2], 9);
    // With 14-byte entries the group must be exactly 6 + 9 * 14 = 132 bytes. This is an assertion
    // because the loop below copies nine entries without further bounds checks.
    ASSERT_EQ(group.size(), 6 + 9 * sizeof(GroupIconEntry));

    // The order matters, as entry i is compared with row i: three sizes at 4 bits, then the same
    // three at 8 and at 24.
    const struct { int size, depth; } expected[9] = {
        {48, 4}, {32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 24}, {32, 24}, {16, 24}};
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE("image " + std::to_string(i));
        GroupIconEntry entry;
        // Copied out, not cast, because entries lie 14 bytes apart and need not be aligned for a
        // DWORD. Entry 2, for example, starts at 6 + 2 * 14 = 34.
        memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, expected[i].size);
        EXPECT_EQ(entry.height, expected[i].size);
        EXPECT_EQ(entry.bitCount, expected[i].depth);
        EXPECT_EQ(entry.planes, 1);

        // The image itself must say the same as its group entry.
        std::vector<BYTE> image = Resource(kTypeIcon, MAKEINTRESOURCEW(entry.id));
        // Guards the header copy below, and also catches an id that names no image, since Resource
        // then returns nothing.
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(image.size(), entry.bytesInRes);
        BITMAPINFOHEADER info;
        memcpy(&info, image.data(), sizeof info);
        EXPECT_EQ(info.biWidth, expected[i].size);
        // An icon's bitmap header counts the colour rows and the mask rows together, so a 48 pixel
        // image states a height of 96.
        EXPECT_EQ(info.biHeight, 2 * expected[i].size) << "colour and mask";
        EXPECT_EQ(info.biBitCount, expected[i].depth);
        EXPECT_EQ(info.biCompression, static_cast<DWORD>(BI_RGB));
    }
}

// Goes through the system's own icon loader instead of parsing bytes, which shows that the group
// can be used and not just that its fields are right.
TEST_F(ResourcesTest, IconLoadsAtTheSystemSizes) {
    // LoadIconW returns a shared icon, which must not be destroyed, so the test frees only the
    // bitmaps below.
    HICON icon = LoadIconW(m_module, MAKEINTRESOURCEW(IDR_MAINFRAME));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP bitmap{};
    // A monochrome icon has no colour bitmap. Its mask has the same width, so the width check
    // holds for either one.
    GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, GetSystemMetrics(SM_CXICON));
    // GetIconInfo creates both bitmaps for the caller, who has to delete them.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
}

// Callback for EnumResourceNamesW; param is the address of the vector that collects the numbers.
// Returning TRUE keeps the enumeration going, so a second resource would show up too.
BOOL CALLBACK CountName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
    auto* names = reinterpret_cast<std::vector<ULONG_PTR>*>(param);
    // A resource named by a string is recorded as 0, so it still adds an element and makes the
    // comparison with {1} fail.
    names->push_back(IS_INTRESOURCE(name) ? reinterpret_cast<ULONG_PTR>(name) : 0);
    return TRUE;
}

TEST_F(ResourcesTest, ManifestIsResourceOneWithOnlyTheCommonControlsDependency) {
    std::vector<ULONG_PTR> names;
    EnumResourceNamesW(m_module, kTypeManifest, CountName, reinterpret_cast<LONG_PTR>(&names));
    // The braces make a vector with the single element 1. Parentheses would make one element of
    // value 0.
    EXPECT_EQ(names, std::vector<ULONG_PTR>{1}) << "exactly one manifest, number 1";

    std::vector<BYTE> bytes = Resource(kTypeManifest, MAKEINTRESOURCEW(1));
    const std::string manifest(bytes.begin(), bytes.end());
    // Counts the places where the text occurs by restarting the search one character after each
    // hit. An attribute that appears twice gives 2 and fails, where a plain search would pass.
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = manifest.find(what); at != std::string::npos; at = manifest.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("<dependency>"), 1u);
    // The tag is searched without its closing bracket because attributes follow the name.
    EXPECT_EQ(count("<assemblyIdentity"), 1u) << "no identity of its own, only the dependency's";
    EXPECT_EQ(count("<trustInfo"), 0u);
    // With a single assemblyIdentity in the text, finding each attribute once ties all six to the
    // common controls dependency.
    for (const char* attribute :
         {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
          "processorArchitecture=\"x86\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""})
        EXPECT_EQ(count(attribute), 1u) << attribute << "\n" << manifest;
}

// One node of a version resource: key, value and children.
struct VersionNode {
    std::wstring key;
    std::vector<BYTE> value;
    // 1 for text and 0 for binary data. It decides the unit of the value's length in
    // ParseVersionNode.
    WORD type = 0;
    std::vector<VersionNode> children;
};

// Rounds up to a multiple of 4: 30 becomes 32, and 32 stays 32.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Parses one node and, by recursion, everything below it. A node is three words (length, value
// length, type), a terminated UTF-16 key, padding, the value, padding and then the children.
// Offsets count from the node's own start, which works for alignment because children begin at
// multiples of 4 within their parent.
VersionNode ParseVersionNode(const BYTE* data, size_t size) {
    VersionNode node;
    WORD length, valueLength;
    memcpy(&length, data, 2);
    memcpy(&valueLength, data + 2, 2);
    memcpy(&node.type, data + 4, 2);
    // A child is given only the bytes left in its parent, so a length that is too large is cut
    // down to that.
    length = static_cast<WORD>(std::min<size_t>(length, size));
    size_t at = 6;
    while (at + 2 <= length) {
        wchar_t c;
        memcpy(&c, data + at, 2);
        at += 2;
        if (!c) break;
        node.key += c;
    }
    // For the key FileVersion the text ends at 6 + 12 * 2 = 30 and the value starts at 32. For
    // VS_VERSION_INFO the key ends at 38 and the value starts at 40.
    at = Align4(at);
    // Text values state their length in characters and binary ones in bytes. The value "0, 0, 0,
    // 0" with its terminator has length 11, which is 22 bytes.
    const size_t valueBytes = node.type == 1 ? valueLength * 2u : valueLength;
    node.value.assign(data + at, data + std::min<size_t>(at + valueBytes, length));
    at = Align4(at + valueBytes);
    // A child needs at least its three header words, so fewer than 6 remaining bytes are padding
    // and end the list.
    while (at + 6 <= length) {
        WORD childLength;
        memcpy(&childLength, data + at, 2);
        // A zero length would leave the offset where it is and loop for ever.
        if (!childLength) break;
        node.children.push_back(ParseVersionNode(data + at, length - at));
        // The stated child length leaves out the padding after the child, so the next one is found
        // by rounding up.
        at = Align4(at + childLength);
    }
    return node;
}

// Text of a value without its trailing nulls. The stored length counts the terminator, so 22 bytes
// give 11 characters, of which 10 remain. An empty value gives an empty string.
std::wstring TextValue(const VersionNode& node) {
    std::wstring text(reinterpret_cast<const wchar_t*>(node.value.data()), node.value.size() / 2);
    while (!text.empty() && !text.back()) text.pop_back();
    return text;
}

TEST_F(ResourcesTest, VersionInformationHasBothStringTablesAndTheTranslations) {
    std::vector<BYTE> bytes = Resource(kTypeVersion, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(bytes.empty());
    VersionNode root = ParseVersionNode(bytes.data(), bytes.size());
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");
    // The size is asserted before the copy, because the structure is filled from exactly that many
    // bytes.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0u);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

    // The child counts are assertions since the code after each one indexes into the children.
    ASSERT_EQ(root.children.size(), 2u);
    const VersionNode& strings = root.children[0];
    EXPECT_EQ(strings.key, L"StringFileInfo");
    ASSERT_EQ(strings.children.size(), 2u);
    // A table's key is its language and code page in hexadecimal: 04e4 is 1252 and 04b0 is 1200,
    // the same pairs that the Translation value lists below as numbers.
    const wchar_t* tables[] = {L"040904e4", L"041904b0"};
    for (int t = 0; t < 2; ++t) {
        const VersionNode& table = strings.children[t];
        EXPECT_EQ(table.key, tables[t]);
        ASSERT_EQ(table.children.size(), 2u) << "only FileVersion and ProductVersion";
        EXPECT_EQ(table.children[0].key, L"FileVersion");
        EXPECT_EQ(TextValue(table.children[0]), L"0, 0, 0, 0");
        EXPECT_EQ(table.children[1].key, L"ProductVersion");
        EXPECT_EQ(TextValue(table.children[1]), L"0, 0, 0, 0");
    }

    const VersionNode& variables = root.children[1];
    EXPECT_EQ(variables.key, L"VarFileInfo");
    ASSERT_EQ(variables.children.size(), 1u);
    EXPECT_EQ(variables.children[0].key, L"Translation");
    const std::vector<BYTE> translation = variables.children[0].value;
    // Two pairs of 16-bit words, language then code page, make 8 bytes.
    ASSERT_EQ(translation.size(), 8u);
    WORD words[4];
    memcpy(words, translation.data(), 8);
    EXPECT_EQ(words[0], 0x0409);
    EXPECT_EQ(words[1], 1252);
    EXPECT_EQ(words[2], 0x0419);
    EXPECT_EQ(words[3], 1200);
}

// Reads a DLGTEMPLATEEX.
class TemplateReader {
public:
    // Keeps a reference, so the vector must outlive the reader. Each call reads at the current
    // offset and moves it on, so callers have to read the fields in the order of the format.
    explicit TemplateReader(const std::vector<BYTE>& bytes) : m_bytes(bytes) {}
    BYTE Byte() { BYTE b = 0; Take(&b, 1); return b; }
    WORD Word() { WORD w = 0; Take(&w, 2); return w; }
    DWORD Dword() { DWORD d = 0; Take(&d, 4); return d; }
    short Short() { return static_cast<short>(Word()); }
    // A string or an ordinal (0xFFFF, value): ordinals come back as "#n".
    std::wstring StringOrOrdinal() {
        // One word decides the form. A zero word is an empty string, as for a dialog without a
        // menu, and the loop below then does not run.
        WORD first = Word();
        if (first == 0xFFFF) return L"#" + std::to_wstring(Word());
        std::wstring text;
        // Ends on damaged data too, because Word gives 0 once the offset is past the end.
        for (WORD c = first; c; c = Word()) text += static_cast<wchar_t>(c);
        return text;
    }
    void AlignDword() { m_at = Align4(m_at); }
    void Skip(size_t n) { m_at += n; }
    // Turns false for good once a read or skip has passed the end, so one check after a group of
    // reads covers them all.
    bool Ok() const { return m_at <= m_bytes.size(); }

private:
    void Take(void* out, size_t n) {
        // A value that does not fit is left at the caller's zero, yet the offset still advances.
        // That is how Ok notices the overrun.
        if (m_at + n <= m_bytes.size()) memcpy(out, m_bytes.data() + m_at, n);
        m_at += n;
    }
    const std::vector<BYTE>& m_bytes;
    size_t m_at = 0;
};

// Brings a class from the template to one spelling. Templates may name a predefined class by
// ordinal or by text in either case: "#129", "edit" and "EDIT" all give "Edit". A class outside
// the table is returned as it stands.
std::wstring ClassName(const std::wstring& name) {
    static const struct { const wchar_t* ordinal; const wchar_t* name; } atoms[] = {
        {L"#128", L"Button"}, {L"#129", L"Edit"}, {L"#130", L"Static"}, {L"#133", L"ComboBox"}};
    for (const auto& atom : atoms)
        if (name == atom.ordinal) return atom.name;
    std::wstring lower;
    for (wchar_t c : name) lower += static_cast<wchar_t>(towlower(c));
    for (const auto& atom : atoms) {
        std::wstring atomLower;
        for (const wchar_t* p = atom.name; *p; ++p) atomLower += static_cast<wchar_t>(towlower(*p));
        if (lower == atomLower) return atom.name;
    }
    return name;
}

// One expected control. Position and size are in dialog units, as the template stores them.
struct ControlRow {
    int id;
    const wchar_t* windowClass;
    const wchar_t* text;
    DWORD style;  // WS_CHILD | WS_VISIBLE are added below
    short x, y, cx, cy;
};

const wchar_t kParagraph1[] =
    L"Настройте параметры камеры: IP адрес и номер камеры(название камеры), так же укажите данные пользователя для "
    L"доступа к камере. Тип потока (если в характеристиках камеры указанно что она поддерживает поток MPEG4).";
// Texts are compared character for character, so the space after the last full stop is part of the
// expected value.
const wchar_t kParagraph2[] = L"Менять настройку \"порт\" не рекомендуется, если вы не уверены в своей правоте. ";
const wchar_t kParagraph3[] =
    L"Зайдите на страницу своейств камеры через IEexplorer, настройте интересующее вас разрешение выходного "
    L"потока, сохраните изменения. Нажмите кнопку \"Получить настройки\". ";
const wchar_t kParagraph4[] =
    L"При необходимости повторите процедуру для другого разрешения. после этого свяжитесь с разработчиками и "
    L"вышлите им по емаилу полученные файлы.";

// Rows stand in the order of the template, which is also the tab order, and not by position on
// screen: paragraph 4 at y 81 comes before paragraph 3 at y 59. The test walks both in step, so
// moving a row breaks the comparison.
const ControlRow kControls[] = {
    {1000, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 81, 127, 85, 12},
    {1009, L"ComboBox", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 81, 170, 85, 79},
    {1001, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 249, 129, 85, 12},
    {1002, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_PASSWORD, 249, 143, 85, 12},
    {2, L"Button", L"Выход", BS_PUSHBUTTON | WS_TABSTOP, 304, 196, 50, 14},
    {-1, L"Static", L"IP адрес камеры:", SS_RIGHT | WS_GROUP, 17, 129, 60, 8},
    {-1, L"Static", L"Номер камеры:", SS_RIGHT | WS_GROUP, 17, 143, 60, 8},
    {-1, L"Static", L"Тип потока:", SS_RIGHT | WS_GROUP, 17, 172, 60, 8},
    {-1, L"Static", L"Имя пользователя:", SS_RIGHT | WS_GROUP, 179, 130, 66, 8},
    {-1, L"Static", L"Пароль:", SS_RIGHT | WS_GROUP, 217, 145, 28, 8},
    {-1, L"Button", L"Параметры камеры", BS_GROUPBOX, 7, 110, 347, 79},
    {1005, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER, 81, 142, 85, 12},
    {-1, L"Static", L"Порт(80):", SS_RIGHT | WS_GROUP, 17, 158, 60, 8},
    {1006, L"Edit", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER, 81, 155, 85, 12},
    {1004, L"Button", L"Получить настройки", BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP, 213, 196, 82, 14},
    {-1, L"Button", L"Инструкция", BS_GROUPBOX, 7, 7, 347, 102},
    {-1, L"Static", kParagraph1, SS_LEFT | WS_GROUP, 16, 18, 331, 28},
    {-1, L"Static", kParagraph2, SS_LEFT | WS_GROUP, 16, 47, 331, 10},
    {-1, L"Static", kParagraph4, SS_LEFT | WS_GROUP, 16, 81, 331, 20},
    {-1, L"Static", kParagraph3, SS_LEFT | WS_GROUP, 16, 59, 324, 18},
};

TEST_F(ResourcesTest, DialogTemplate102HasEveryControlAsListed) {
    std::vector<BYTE> bytes = Resource(kTypeDialog, MAKEINTRESOURCEW(IDD_LIVEVIEWPLAYER_DIALOG));
    ASSERT_FALSE(bytes.empty());
    TemplateReader in(bytes);
    // The words 1 and 0xFFFF mark the extended template. The older format has other fields in
    // another order, so nothing after this would line up.
    EXPECT_EQ(in.Word(), 1) << "extended template";
    EXPECT_EQ(in.Word(), 0xFFFF);
    in.Dword();  // help id
    EXPECT_EQ(in.Dword(), static_cast<DWORD>(WS_EX_APPWINDOW));
    EXPECT_EQ(in.Dword(), static_cast<DWORD>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                             DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS));
    const WORD count = in.Word();
    // Must hold before the loop, which reads one item from the template for each of the table's 20
    // rows.
    ASSERT_EQ(count, sizeof kControls / sizeof kControls[0]);
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 0);
    EXPECT_EQ(in.Short(), 361);
    EXPECT_EQ(in.Short(), 218);
    EXPECT_EQ(in.StringOrOrdinal(), L"") << "no menu";
    EXPECT_EQ(in.StringOrOrdinal(), L"") << "the dialog class";
    EXPECT_EQ(in.StringOrOrdinal(), L"Получение настроек для камер AXIS");
    // The font fields are present only because the style contains DS_SETFONT.
    EXPECT_EQ(in.Word(), 8) << "points";
    in.Word();  // weight
    EXPECT_EQ(in.Byte(), 0) << "italic";
    EXPECT_EQ(in.Byte(), DEFAULT_CHARSET);
    EXPECT_EQ(in.StringOrOrdinal(), L"MS Shell Dlg");
    // Stops here if the header ran past the end, as the zeros read from then on would only give
    // misleading failures.
    ASSERT_TRUE(in.Ok());

    for (const ControlRow& row : kControls) {
        // Labels share the id -1, so the text is what tells them apart in a failure message.
        SCOPED_TRACE(apptest::ToUtf8(row.text) + " (" + std::to_string(row.id) + ")");
        // Items start on 4-byte boundaries, while the strings and creation data before them can
        // end at any even offset.
        in.AlignDword();
        in.Dword();  // help id
        EXPECT_EQ(in.Dword(), 0u) << "extended style";
        EXPECT_EQ(in.Dword(), WS_CHILD | WS_VISIBLE | row.style);
        EXPECT_EQ(in.Short(), row.x);
        EXPECT_EQ(in.Short(), row.y);
        EXPECT_EQ(in.Short(), row.cx);
        EXPECT_EQ(in.Short(), row.cy);
        // The extended format stores the id in 32 bits, so a label's 0xFFFFFFFF becomes -1 after
        // the cast.
        EXPECT_EQ(static_cast<int>(in.Dword()), row.id);
        EXPECT_EQ(ClassName(in.StringOrOrdinal()), row.windowClass);
        EXPECT_EQ(in.StringOrOrdinal(), row.text);
        // The inner call reads the byte count first, then that many bytes are skipped. Without
        // this the next item would be read from inside the data.
        in.Skip(in.Word());  // creation data
        // One misread item shifts all later ones, so the test ends at the first row that runs out
        // of data.
        ASSERT_TRUE(in.Ok());
    }
}

// Compares the whole resource, so the order of the two entries and the closing zero word count as
// much as the texts. The 6 before each text is its length with the terminator, as in five letters
// of MJPEG plus one null.
TEST_F(ResourcesTest, StreamTypeListDataAddsMjpegThenMpeg4) {
    const BYTE expected[] = {0xF1, 0x03, 0x03, 0x04, 6, 0, 0, 0, 'M', 'J', 'P', 'E', 'G', 0,
                             0xF1, 0x03, 0x03, 0x04, 6, 0, 0, 0, 'M', 'P', 'E', 'G', '4', 0,
                             0, 0};
    std::vector<BYTE> bytes = Resource(MAKEINTRESOURCEW(240), MAKEINTRESOURCEW(IDD_LIVEVIEWPLAYER_DIALOG));
    EXPECT_EQ(bytes, std::vector<BYTE>(expected, expected + sizeof expected));
}

}  // namespace
