// The survey's list as operators' Excel writes it, good and bad: one table
// of whole files, each with what the reader must give back row by row.
#include "survey/CameraList.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using survey::CameraEntry;
using survey::CameraListReader;
using survey::ListProblem;

// A row as "line: address|camera|port|user|password|stream", a problem as
// "line! text".
struct ReadBack {
    std::string fatal;
    std::vector<std::string> items;
    int recordCount = 0;
    char separator = 0;
};

ReadBack Read(const std::string& bytes) {
    std::istringstream in(bytes);
    CameraListReader reader(in);
    ReadBack result;
    if (!reader.Open()) {
        result.fatal = reader.fatal().text;
        return result;
    }
    result.recordCount = reader.recordCount();
    result.separator = reader.separator();
    CameraEntry entry;
    ListProblem problem;
    for (;;) {
        const CameraListReader::Item item = reader.Next(entry, problem);
        if (item == CameraListReader::Item::End) break;
        if (item == CameraListReader::Item::Row) {
            result.items.push_back(std::to_string(entry.line) + ": " + entry.address + "|" +
                                   std::to_string(entry.cameraNumber) + "|" + std::to_string(entry.port) + "|" +
                                   entry.userName + "|" + entry.password + "|" + std::to_string(entry.streamType));
        } else {
            result.items.push_back(std::to_string(problem.line) + "! " + problem.text);
        }
    }
    return result;
}

// "Пароль" and the like in Windows-1251, as Russian Excel saves "CSV
// (разделитель — точка с запятой)".
std::string To1251(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) { out += utf8[i]; continue; }
        const unsigned c = ((b & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        if (c >= 0x410 && c <= 0x44F) out += static_cast<char>(0xC0 + (c - 0x410));
        else if (c == 0x401) out += static_cast<char>(0xA8);
        else if (c == 0x451) out += static_cast<char>(0xB8);
        else out += '?';
    }
    return out;
}

const std::string kBom = "\xEF\xBB\xBF";

struct ListCase {
    const char* name;
    std::string bytes;
    std::string fatal;                // a part of the message; empty: the list opens
    std::vector<std::string> items;   // rows and problems; a problem's text is matched as a part
    int recordCount = -1;             // -1: not checked
};

std::vector<ListCase> Cases() {
    return {
        {"english header, commas, LF",
         "address,camera,port,user,password,stream\n"
         "127.100.102.1,214,554,root,pw1,MJPEG\n"
         "127.100.102.2,215,8554,root,pw2,MPEG4\n",
         "",
         {"2: 127.100.102.1|214|554|root|pw1|0", "3: 127.100.102.2|215|8554|root|pw2|1"}, 2},
        {"russian header in another order, semicolons, CR LF, UTF-8 with BOM",
         kBom + u8"Тип потока;Пароль;Адрес;Номер камеры;Порт;Имя пользователя\r\n"
                u8"MPEG4;пароль;127.100.102.3;7;554;оператор\r\n",
         "",
         {u8"2: 127.100.102.3|7|554|оператор|пароль|1"}, 1},
        {"the dialog's own labels with their colons",
         u8"IP адрес камеры:;Номер камеры:;Порт:;Имя пользователя:;Пароль:;Тип потока:\n"
         u8"127.100.102.4;1;554;root;x;0\n",
         "", {"2: 127.100.102.4|1|554|root|x|0"}},
        {"Windows-1251 as Russian Excel saves it",
         To1251(u8"Адрес;Камера;Порт;Пользователь;Пароль;Поток\r\n127.100.102.5;3;554;Иван;ёлка;MJPEG\r\n"),
         "", {u8"2: 127.100.102.5|3|554|Иван|ёлка|0"}},
        {"quotes: separators, doubled quotes and a line break inside a field",
         "address;camera;port;user;password;stream\n"
         "127.100.102.6;1;554;root;\"a;b\"\"c\nd\";MJPEG\n"
         "\"127.100.102.7\";2;554;root;\"\";mpeg4\n",
         "",
         {"2: 127.100.102.6|1|554|root|a;b\"c\nd|0", "4: 127.100.102.7|2|554|root||1"}, 2},
        {"stream types as letters in any case, with a hyphen, and as digits",
         "address,camera,port,user,password,stream\n"
         "h1,1,554,,,mjpeg\nh2,2,554,,,MPEG-4\nh3,3,554,,,0\nh4,4,554,,, 1 \n",
         "",
         {"2: h1|1|554|||0", "3: h2|2|554|||1", "4: h3|3|554|||0", "5: h4|4|554|||1"}},
        {"user and password columns may be left out",
         "camera,address,stream,port\n9,h9,MJPEG,80\n", "", {"2: h9|9|80|||0"}},
        {"bad rows are refused one by one, the good ones still come",
         "address,camera,port,user,password,stream\n"
         "h1,1,554,root,pw,MJPEG\n"
         "h2,2,554,root,pw\n"
         "h3,12a,554,root,pw,MJPEG\n"
         "h4,4,0,root,pw,MJPEG\n"
         "h5,5,65536,root,pw,MJPEG\n"
         "h6,6,,root,pw,MJPEG\n"
         "h7,7,554,root,pw,H264\n"
         "  ,8,554,root,pw,MJPEG\n"
         "h9,9,65535,root,pw,MPEG4\n",
         "",
         {"2: h1|1|554|root|pw|0", u8"3! строка 3: 5 полей вместо 6", u8"4! номер камеры «12a» — не целое число",
          u8"5! порт «0» — не целое число от 1 до 65535", u8"6! порт «65536»", u8"7! порт «»",
          u8"8! тип потока «H264»", u8"9! пустой адрес", "10: h9|9|65535|root|pw|1"},
         9},
        {"two problems of one row are both told",
         "address,camera,port,user,password,stream\n,x,554,root,pw,MJPEG\n", "",
         {u8"2! строка 2: пустой адрес; номер камеры «x»"}},
        {"the same camera and stream twice would write the same files",
         "address,camera,port,user,password,stream\n"
         "h1,214,554,,,MJPEG\nh2,214,554,,,MPEG4\nh3,214,8554,,,mjpeg\nh4,-5,554,,,0\n",
         "",
         {"2: h1|214|554|||0", "3: h2|214|554|||1",
          u8"4! строка 4: камера 214 с потоком MJPEG уже есть в строке 2", "5: h4|-5|554|||0"}},
        {"blank lines, rows of bare separators and a last line without its line end",
         "\n\naddress;camera;port;user;password;stream\n\n;;;;;\nh1;1;554;;;MJPEG\n ; ;;;;\nh2;2;554;;;MJPEG",
         "", {"6: h1|1|554|||0", "8: h2|2|554|||0"}, 2},
        {"lines ended by CR alone (Excel for the Mac)",
         "address,camera,port,user,password,stream\rh1,1,554,,,MJPEG\rh2,2,554,,,MJPEG\r", "",
         {"2: h1|1|554|||0", "3: h2|2|554|||0"}, 2},
        {"the address keeps its blanks: the component reads it as the dialog's field",
         "address,camera,port,user,password,stream\n 127.100.102.8 ,1, 554 ,,,MJPEG\n", "",
         {"2:  127.100.102.8 |1|554|||0"}},
        {"empty columns that Excel writes after the table are ignored",
         "address;camera;port;user;password;stream;;\nh1;1;554;;;MJPEG;;\n", "", {"2: h1|1|554|||0"}},
        {"a quote left open to the end of the file",
         "address,camera,port,user,password,stream\nh1,1,554,,,MJPEG\nh2,2,554,,\"pw,MJPEG\nh3,3,554,,,MJPEG\n", "",
         {"2: h1|1|554|||0", u8"3! строка 3: кавычка не закрыта до конца файла"}},
        {"an unknown column refuses the whole list",
         "address,camera,port,user,password,stream,codec\n", u8"неизвестные столбцы «codec»", {}},
        {"a column twice", u8"адрес;address;camera;port;stream\n", u8"столбец «адрес» указан дважды", {}},
        {"a column missing", "address,camera,user,password,stream\n", u8"нет столбцов «порт»", {}},
        {"a header split by tabs has none of the columns", "address\tcamera\tport\tstream\n", u8"неизвестные столбцы",
         {}},
        {"an empty file", "", u8"нет строки заголовка", {}},
        {"a NUL byte: not text", std::string("address,camera\n\0\0", 17), u8"файл не текстовый (байт 0x00 в строке 2)",
         {}},
        {"an Excel workbook", std::string("PK\x03\x04\x14\0\x06\0", 8), u8"это книга Excel (.xlsx)", {}},
        {"UTF-16 (Excel's Unicode text)", std::string("\xFF\xFE" "a\0d\0", 6), u8"UTF-16", {}},
    };
}

TEST(CameraList, ReadsWhatExcelWrites) {
    for (const ListCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const ReadBack got = Read(c.bytes);
        if (!c.fatal.empty()) {
            EXPECT_NE(got.fatal.find(c.fatal), std::string::npos) << "fatal: " << got.fatal;
            continue;
        }
        ASSERT_EQ(got.fatal, "");
        ASSERT_EQ(got.items.size(), c.items.size()) << [&] {
            std::string all;
            for (const auto& i : got.items) all += i + "\n";
            return all;
        }();
        for (size_t i = 0; i < c.items.size(); ++i) {
            const bool problem = c.items[i].find('!') != std::string::npos &&
                                 c.items[i].find('!') < c.items[i].find_first_of(":|");
            if (problem)
                EXPECT_EQ(got.items[i].rfind(c.items[i].substr(0, c.items[i].find('!') + 1), 0), 0u)
                    << "expected " << c.items[i] << "\n     got " << got.items[i];
            if (problem)
                EXPECT_NE(got.items[i].find(c.items[i].substr(c.items[i].find('!') + 2)), std::string::npos)
                    << "expected " << c.items[i] << "\n     got " << got.items[i];
            else
                EXPECT_EQ(got.items[i], c.items[i]);
        }
        if (c.recordCount >= 0) EXPECT_EQ(got.recordCount, c.recordCount);
    }
}

TEST(CameraList, SeparatorComesFromTheHeader) {
    EXPECT_EQ(Read("address;camera;port;stream\n").separator, ';');
    EXPECT_EQ(Read("address,camera,port,stream\n").separator, ',');
    // Commas inside the quoted fields of the header are not counted.
    EXPECT_EQ(Read("address;camera;port;stream;\",,,\"\n").fatal.find(u8"неизвестные столбцы «,,,»") !=
                  std::string::npos, true);
    EXPECT_EQ(Read(u8"address;\"camera\";\"port\";stream\n").separator, ';');
}

TEST(CameraList, ProblemsNeverRepeatThePassword) {
    const std::string secret = "Zq-s3cret-91";
    const std::string list = "address,camera,port,user,password,stream\n"
                             "h1,x," "0,root," + secret + ",H264\n"
                             "h1,1,554,root," + secret + "\n"
                             "h1,1,554,root," + secret + ",MJPEG\n"
                             "h1,1,554,root," + secret + ",MJPEG\n";
    const ReadBack got = Read(list);
    ASSERT_EQ(got.items.size(), 4u);
    for (const std::string& item : got.items)
        if (item.find('!') != std::string::npos) EXPECT_EQ(item.find(secret), std::string::npos) << item;
}

TEST(CameraList, RecordOverTheLimitIsRefusedAndTheNextRowsStillRead) {
    std::string list = "address,camera,port,user,password,stream\n";
    list += "h1,1,554,root," + std::string(CameraListReader::kMaxRecordBytes + 10, 'p') + ",MJPEG\n";
    list += "h2,2,554,root,pw,MJPEG\n";
    const ReadBack got = Read(list);
    ASSERT_EQ(got.items.size(), 2u);
    EXPECT_NE(got.items[0].find(u8"строка 2: запись длиннее 64 КБ"), std::string::npos) << got.items[0];
    EXPECT_EQ(got.items[1], "3: h2|2|554|root|pw|0");
}

// A site's whole list: read as a stream, the duplicate at the end still found
// against the first row.
TEST(CameraList, HundredThousandRows) {
    constexpr int kRows = 100000;
    std::string list = kBom + u8"адрес;номер камеры;порт;пользователь;пароль;тип потока\r\n";
    for (int i = 0; i < kRows; ++i)
        list += "127.100." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + ";" + std::to_string(i) +
                ";554;root;pw;" + (i % 2 ? "MPEG4" : "MJPEG") + "\r\n";
    list += "127.200.0.1;0;554;root;pw;MJPEG\r\n";
    std::istringstream in(list);
    CameraListReader reader(in);
    ASSERT_TRUE(reader.Open()) << reader.fatal().text;
    EXPECT_EQ(reader.recordCount(), kRows + 1);
    CameraEntry entry;
    ListProblem problem;
    int rows = 0, problems = 0;
    for (;;) {
        const auto item = reader.Next(entry, problem);
        if (item == CameraListReader::Item::End) break;
        if (item == CameraListReader::Item::Row) {
            ++rows;
        } else {
            ++problems;
            EXPECT_NE(problem.text.find(u8"уже есть в строке 2"), std::string::npos) << problem.text;
            EXPECT_EQ(problem.line, kRows + 2);
        }
    }
    EXPECT_EQ(rows, kRows);
    EXPECT_EQ(problems, 1);
}

}  // namespace
