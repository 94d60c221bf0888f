#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "core/path/iostream.classes.file_stream.hpp"
#include "downloader/online/iostream.lzma.hpp"
#include "downloader/online/tarball.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::output_of;
using test::python_output;

// Type, permission bits, size, content digest, link target and file mtime of every entry below a folder.
constexpr std::string_view list_tree = R"(
import hashlib, os, stat, sys
root = sys.argv[1]
for folder, dirs, files in sorted(os.walk(root)):
    for name in sorted(dirs + files):
        path = os.path.join(folder, name)
        facts = os.lstat(path)
        line = [os.path.relpath(path, root), oct(stat.S_IMODE(facts.st_mode)), stat.filemode(facts.st_mode)[0]]
        if stat.S_ISLNK(facts.st_mode):
            line.append(os.readlink(path))
        elif stat.S_ISREG(facts.st_mode):
            line += [str(facts.st_size), str(int(facts.st_mtime)), str(facts.st_nlink),
                     hashlib.sha1(open(path, 'rb').read()).hexdigest()]
        print(' '.join(line))
)";

std::string tree_of(const std::string& folder) {
    return python_output(list_tree, {folder});
}

std::int64_t extract_file(const std::string& archive, const std::string& destination, bool* whole = nullptr) {
    std::unique_ptr<TStream> stream;
    if (archive.ends_with(".xz")) {
        stream = TXZFileReaderStream::CreateReader(archive);
    } else {
        stream = TZorvFileStream::CreateToRead(archive);
    }
    TTarBallReader reader;
    reader.OpenFromStream(std::move(stream));
    const std::int64_t count = reader.extract(destination);
    if (whole != nullptr) {
        *whole = reader.end_block_reached();
    }
    return count;
}

// A tree with long and non-ASCII names, links and modes, made by a script so that every tool sees the same one.
constexpr std::string_view make_tree = R"(
import os, sys
root, long_names = sys.argv[1], sys.argv[2] == '1'
def put(path, data, mode):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'wb') as f: f.write(data)
    os.chmod(full, mode)
    os.utime(full, (1600000000, 1600000000))
put('bin/tool', b'#!/bin/sh\necho hi\n', 0o755)
put('etc/private.conf', b'secret=1\n', 0o600)
put('share/caf\u00e9/na\u00efve \u65e5\u672c.txt', 'd\u00e9j\u00e0'.encode() * 1000, 0o644)
put('share/empty', b'', 0o640)
os.makedirs(os.path.join(root, 'var/empty dir'))
os.symlink('../bin/tool', os.path.join(root, 'share/tool-link'))
os.link(os.path.join(root, 'bin/tool'), os.path.join(root, 'bin/tool-hard'))
if long_names:
    put('deep/' + 'n' * 150, os.urandom(70000), 0o644)
    put('/'.join(['d' * 60] * 5) + '/file', b'x' * 513, 0o644)
    os.symlink('n' * 150, os.path.join(root, 'deep/long-link'))
)";

TEST(Tarball, ExtractsTheSameTreeAsTar) {
    const test::Sandbox home;
    struct Case {
        std::string name;
        bool long_names;
        std::vector<std::string> make;  // run in the source folder; ARCHIVE stands for the archive
    };
    const std::vector<Case> cases = {
        {"gnu", true, {"tar", "--format=gnu", "-cf", "ARCHIVE", "."}},
        {"ustar", false, {"tar", "--format=ustar", "-cf", "ARCHIVE", "."}},
        {"posix", true, {"tar", "--format=posix", "-cf", "ARCHIVE", "."}},
        {"posix.xz", true, {"tar", "--format=posix", "-cJf", "ARCHIVE", "."}},
        {"tarfile", true, {"python3", "-c", "import tarfile\nwith tarfile.open('ARCHIVE', 'w') as t: t.add('.')"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = home.make_folder("src-" + c.name);
        python_output(make_tree, {source, c.long_names ? "1" : "0"});
        const std::string archive = home.path("a-" + c.name + (c.name.ends_with(".xz") ? ".tar.xz" : ".tar"));
        std::vector<std::string> command = c.make;
        for (std::string& word : command) {
            if (const std::size_t at = word.find("ARCHIVE"); at != std::string::npos) {
                word.replace(at, 7, archive);
            }
        }
        command.insert(command.begin(), {"sh", "-c", "cd \"$0\" && exec \"$@\"", source});
        output_of(command);

        const std::string by_tar = home.make_folder("tar-" + c.name);
        output_of({"tar", "--no-same-owner", "--no-same-permissions", "-xf", archive, "-C", by_tar});
        const std::string ours = home.make_folder("ours-" + c.name);
        bool whole = false;
        EXPECT_EQ(extract_file(archive, ours, &whole), c.long_names ? 6 : 4);
        EXPECT_TRUE(whole);
        EXPECT_EQ(tree_of(ours), tree_of(by_tar));
        EXPECT_NE(tree_of(ours).find("0o600 - 9"), std::string::npos);
    }
}

// Each archive is made by Python's tarfile, which writes whatever it is given.
constexpr std::string_view make_hostile = R"(
import io, sys, tarfile
out, case = sys.argv[1], sys.argv[2]
tar = tarfile.open(out, 'w', format=tarfile.GNU_FORMAT)
def add(name, kind=tarfile.REGTYPE, data=b'pwned', link=''):
    info = tarfile.TarInfo(name)
    info.type, info.linkname, info.size = kind, link, len(data) if kind == tarfile.REGTYPE else 0
    tar.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
if case == 'dotdot': add('ok'); add('../outside/x')
if case == 'absolute-dotdot': add('/a/../../outside/x')
if case == 'link-then-file': add('l', tarfile.SYMTYPE, link='../outside'); add('l/x')
if case == 'absolute-link': add('l', tarfile.SYMTYPE, link=sys.argv[3]); add('l/x')
if case == 'chain': add('a', tarfile.SYMTYPE, link='b/..'); add('b', tarfile.SYMTYPE, link='.'); add('a/outside/x')
if case == 'deep-chain': add('d/e', tarfile.DIRTYPE); add('l', tarfile.SYMTYPE, link='d/e'); add('m', tarfile.SYMTYPE, link='l/../../..')
if case == 'hard-outside': add('h', tarfile.LNKTYPE, link='../outside/sentinel')
if case == 'hard-unknown': add('h', tarfile.LNKTYPE, link='etc/passwd')
if case == 'device': add('dev', tarfile.CHRTYPE)
if case == 'fifo': add('fifo', tarfile.FIFOTYPE)
if case == 'through-existing-link': add('sub/x')
tar.close()
if case == 'truncated':
    tar = tarfile.open(out, 'w'); add('big', data=b'z' * 100000); tar.close()
    data = open(out, 'rb').read(); open(out, 'wb').write(data[:60000])
)";

TEST(Tarball, HostileArchivesFailAndChangeNothingOutside) {
    const test::Sandbox home;
    const std::string outside = home.make_folder("outside");
    home.write("outside/sentinel", "keep");
    for (std::string_view name :
         {"dotdot", "absolute-dotdot", "link-then-file", "absolute-link", "chain", "deep-chain", "hard-outside",
          "hard-unknown", "device", "fifo", "through-existing-link", "truncated"}) {
        SCOPED_TRACE(name);
        const std::string destination = home.make_folder("dest/" + std::string(name));
        if (name == "through-existing-link") {
            ASSERT_EQ(::symlink(outside.c_str(), (destination + "/sub").c_str()), 0);
        }
        const std::string archive = home.path(std::string(name) + ".tar");
        python_output(make_hostile, {archive, std::string(name), outside});
        EXPECT_THROW(extract_file(archive, destination), ETarExtractError);
        EXPECT_EQ(output_of({"ls", "-A", outside}), "sentinel\n");
        EXPECT_EQ(home.read("outside/sentinel"), "keep");
        EXPECT_EQ(output_of({"find", destination, "-name", "*.part"}), "");
    }
}

TEST(Tarball, ListsLongNamesPaxAndGlobalHeaders) {
    const test::Sandbox home;
    const std::string archive = home.path("pax.tar");
    python_output(R"(
import io, sys, tarfile
tar = tarfile.open(sys.argv[1], 'w', format=tarfile.PAX_FORMAT, pax_headers={'comment': 'made here'})
for name, data in (('p' * 150, b'abc'), ('short', b'12345'), ('n\u00e9', b'')):
    info = tarfile.TarInfo(name); info.size = len(data); info.mtime = 1234567890.5
    tar.addfile(info, io.BytesIO(data))
tar.close()
)",
                  {archive});
    auto stream = TZorvFileStream::CreateToRead(archive);
    TTarBallReader reader;
    reader.OpenFromStream(stream.get());
    std::vector<std::string> listed;
    while (const TTarBallItemPtr entry = reader.next()) {
        listed.push_back(std::string(1, tar_type_char(entry->type())) + ":" + entry->archive_path() + ":" +
                         std::to_string(entry->size()));
        if (entry->archive_path() == "short") {
            auto data = entry->CreateReadStream(*stream);
            std::string bytes(5, '\0');
            EXPECT_EQ(data->Read(std::as_writable_bytes(std::span(bytes))), 5U);
            EXPECT_EQ(bytes, "12345");
            EXPECT_EQ(entry->mtime(), 1234567890.5);
        }
    }
    EXPECT_TRUE(reader.end_block_reached());
    ASSERT_EQ(listed.size(), 4U);
    EXPECT_TRUE(listed[0].starts_with("g:")) << listed[0];
    EXPECT_EQ(listed[1], "0:" + std::string(150, 'p') + ":3");
    EXPECT_EQ(listed[2], "0:short:5");
    EXPECT_EQ(listed[3], "0:n\u00e9:0");

    const std::string destination = home.make_folder("out");
    EXPECT_EQ(extract_file(archive, destination), 3);
    EXPECT_EQ(home.read("out/short"), "12345");
    EXPECT_EQ(home.read("out/" + std::string(150, 'p')), "abc");
    EXPECT_EQ(home.read("out/n\u00e9"), "");
    EXPECT_EQ(output_of({"find", destination, "-mindepth", "1", "-printf", "x"}), "xxx");
}

TEST(Tarball, APaxSizeOverridesTheHeadersEvenWhenItIsNothing) {
    const test::Sandbox home;
    const std::string archive = home.path("pax_size.tar");
    // The header of "empty" claims 1024 bytes that its pax record takes back; "after" follows at once.
    python_output(R"(
import io, sys, tarfile
out = io.BytesIO()
tar = tarfile.open(fileobj=out, mode='w', format=tarfile.PAX_FORMAT)
info = tarfile.TarInfo('empty'); info.pax_headers = {'size': '0'}
tar.addfile(info)
info = tarfile.TarInfo('after'); info.size = 3
tar.addfile(info, io.BytesIO(b'xyz'))
tar.close()
data = bytearray(out.getvalue())
for at in range(0, len(data), 512):
    if data[at:at + 6] == b'empty\0' and data[at + 156:at + 157] == b'0':
        data[at + 124:at + 136] = b'%011o\0' % 1024
        data[at + 148:at + 156] = b' ' * 8
        data[at + 148:at + 156] = b'%06o\0 ' % sum(data[at:at + 512])
open(sys.argv[1], 'wb').write(data)
)",
                  {archive});
    // GNU tar reads it so.
    EXPECT_EQ(output_of({"tar", "-tf", archive}), "empty\nafter\n");
    auto stream = TZorvFileStream::CreateToRead(archive);
    TTarBallReader reader;
    reader.OpenFromStream(stream.get());
    std::vector<std::string> listed;
    while (const TTarBallItemPtr entry = reader.next()) {
        listed.push_back(entry->archive_path() + ":" + std::to_string(entry->size()));
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"empty:0", "after:3"}));
    const std::string destination = home.make_folder("out");
    EXPECT_EQ(extract_file(archive, destination), 2);
    EXPECT_EQ(home.read("out/empty"), "");
    EXPECT_EQ(home.read("out/after"), "xyz");
}

TEST(Tarball, GnuLongNameAndDamagedHeadersEndTheListing) {
    const test::Sandbox home;
    const std::string source = home.make_folder("src");
    home.write("src/" + std::string(150, 'q'), "data");
    const std::string archive = home.path("gnu.tar");
    output_of({"tar", "--format=gnu", "-cf", archive, "-C", source, std::string(150, 'q')});
    std::string bytes = home.read("gnu.tar");
    {
        TMemoryStream stream(to_bytes(bytes));
        TTarBallReader reader;
        reader.OpenFromStream(&stream);
        const TTarBallItemPtr entry = reader.next();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->archive_path(), std::string(150, 'q'));
        EXPECT_EQ(entry->header_len(), 3 * 512);
        EXPECT_EQ(entry->data_start(), 3 * 512);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.end_block_reached());
    }
    // A changed byte breaks the checksum; the listing stops without an end block.
    bytes[1024 + 10] ^= 1;
    TMemoryStream stream(to_bytes(bytes));
    TTarBallReader reader;
    reader.OpenFromStream(&stream);
    EXPECT_FALSE(reader.next());
    EXPECT_FALSE(reader.end_block_reached());
}

TEST(Tarball, NumericFieldsAndPaxRecords) {
    struct Case {
        std::string field;
        std::optional<std::int64_t> value;  // nothing: "TAR header error"
    };
    const std::vector<Case> reads = {
        {std::string("0000644\0", 8), 0644},
        {std::string("644 \0\0\0\0", 8), 0644},
        {std::string("\0\0\0\0\0\0\0\0", 8), 0},
        {std::string(" 644\0\0\0\0", 8), std::nullopt},
        {std::string("0009\0\0\0\0", 8), std::nullopt},
        {std::string("\x80\0\0\0\0\0\0\0\0\x02\0\0", 12), 0x20000},
        {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe", 12), -2},
        {std::string("x", 1), std::nullopt},
    };
    for (const Case& c : reads) {
        SCOPED_TRACE(c.field);
        if (c.value) {
            EXPECT_EQ(tar_read_number(bytes_of(c.field)), *c.value);
        } else {
            EXPECT_THROW((void)tar_read_number(bytes_of(c.field)), ETarHeaderError);
        }
    }
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{8589934591}, std::int64_t{8589934592},
                                     std::int64_t{-5}, std::int64_t{1} << 62}) {
        std::array<std::byte, 12> field{};
        tar_write_number(field, value);
        EXPECT_EQ(tar_read_number(field), value);
    }
    std::array<std::byte, 8> small{};
    EXPECT_THROW(tar_write_number(small, std::int64_t{1} << 60), ETarHeaderError);

    // 97 bytes after the length field give 99; 98 give 101.
    EXPECT_EQ(tar_pax_record("k", std::string(93, 'v')).substr(0, 3), "99 ");
    EXPECT_EQ(tar_pax_record("k", std::string(93, 'v')).size(), 99U);
    EXPECT_EQ(tar_pax_record("k", std::string(94, 'v')).substr(0, 4), "101 ");
    EXPECT_EQ(tar_pax_record("k", std::string(94, 'v')).size(), 101U);
}

TEST(Tarball, WrittenArchivesReadByTarAndTarfile) {
    const test::Sandbox home;
    const std::string p99 = std::string(49, 'a') + "/" + std::string(49, 'b');
    const std::string p150 = std::string(70, 'c') + "/" + std::string(79, 'd');
    const std::string p300 = std::string(100, 'e') + "/" + std::string(100, 'f') + "/" + std::string(98, 'g');
    const std::string long_link = std::string(120, 'l');
    const std::string tree = home.make_folder("tree");
    home.write("tree/sub/file.txt", "from disk");
    ASSERT_EQ(::chmod(home.path("tree/sub/file.txt").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("sub/file.txt", home.path("tree/link").c_str()), 0);

    TTarballWriter writer;
    writer.default_mode = 0644;
    writer.default_username = "someone";
    writer.add_text("ninety-nine", p99);
    writer.add_text("one-fifty", p150);
    writer.add_text("three hundred", p300);
    const TTarBallItemPtr with_pax = writer.add_text("with metadata", "meta/" + std::string(200, 'm'));
    with_pax->set_metadata("comment", "hello");
    const TTarBallItemPtr link = writer.add_text("", "links/long");
    link->set_type(ETarFileType::tarfiletype_symlink);
    link->set_size(0);
    link->set_link_name(long_link);
    writer.set_base_path(tree);
    ASSERT_TRUE(writer.add_file(tree + "/sub"));
    ASSERT_TRUE(writer.add_file(tree + "/link"));
    const std::string archive = home.path("out.tar");
    {
        auto file = TZorvFileStream::CreateToWrite(archive);
        EXPECT_EQ(writer.build(*file), 8);
    }
    EXPECT_EQ(std::ssize(home.read("out.tar")), writer.total_size());

    const std::string listing = output_of({"tar", "-tf", archive});
    const std::string expected = p99 + "\n" + p150 + "\n" + p300 + "\nmeta/" + std::string(200, 'm') +
                                 "\nlinks/long\nsub/\nsub/file.txt\nlink\n";
    EXPECT_EQ(listing, expected);
    EXPECT_NE(output_of({"tar", "-tvf", archive}).find("links/long -> " + long_link), std::string::npos);
    const std::string by_tarfile = python_output(R"(
import sys, tarfile
for m in tarfile.open(sys.argv[1]):
    data = tarfile.open(sys.argv[1]).extractfile(m).read().decode() if m.isfile() else m.linkname
    print(m.name, oct(m.mode), m.uname, data, m.pax_headers.get('comment', ''))
)",
                                                 {archive});
    EXPECT_NE(by_tarfile.find(p300 + " 0o644 someone three hundred \n"), std::string::npos) << by_tarfile;
    EXPECT_NE(by_tarfile.find("sub/file.txt 0o640 someone from disk \n"), std::string::npos) << by_tarfile;
    EXPECT_NE(by_tarfile.find("link 0o777 someone sub/file.txt \n"), std::string::npos) << by_tarfile;
    EXPECT_NE(by_tarfile.find(" with metadata hello\n"), std::string::npos) << by_tarfile;
    EXPECT_NE(by_tarfile.find("links/long 0o644 someone " + long_link), std::string::npos) << by_tarfile;

    // And the reader takes back what the writer wrote.
    const std::string destination = home.make_folder("back");
    EXPECT_EQ(extract_file(archive, destination), 5);
    EXPECT_EQ(home.read("back/" + p300), "three hundred");
    EXPECT_EQ(home.read("back/sub/file.txt"), "from disk");
}

/// The least completion that the asynchronous variants need.
class Completion final : public IGenericWaitInitiatorWithResult<std::int32_t> {
public:
    bool finished() const override {
        std::lock_guard lock(mutex_);
        return done_;
    }
    bool success() const override {
        std::lock_guard lock(mutex_);
        return success_;
    }
    EWaitResult GuiReactiveWait(std::shared_ptr<IGuiMessageProcessor>, std::uint32_t timeout) override {
        return Wait(timeout);
    }
    EWaitResult Wait(std::uint32_t /*timeout*/) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        return EWaitResult::wr_signaled;
    }
    void InstallCompletionCallback(TGenericWaitCompletionCallback, bool) override {}
    void InstallCompletionCallback(TGenericWaitWithResultCompletionCallback<std::int32_t>, bool) override {}
    std::int32_t return_value() const override {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set_return_value(std::int32_t value) override {
        std::lock_guard lock(mutex_);
        value_ = value;
    }
    void complete(bool success) override {
        std::lock_guard lock(mutex_);
        success_ = success;
        done_ = true;
        changed_.notify_all();
    }
    void complete(bool success, std::int32_t value) override {
        set_return_value(value);
        complete(success);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool success_ = false;
    std::int32_t value_ = 0;
};

TEST(Tarball, AsynchronousVariantsCompleteTheirWait) {
    const test::Sandbox home;
    home.write("src/a.txt", "alpha");
    home.write("src/b/c.txt", "gamma");
    auto writer = std::make_shared<TTarballWriter>();
    writer->set_base_path(home.path("src"));
    auto added = std::make_shared<Completion>();
    writer->add_file_async(home.path("src"), {}, "", added);
    added->Wait(0);
    EXPECT_TRUE(added->success());
    EXPECT_EQ(added->return_value(), 3);  // the folder itself has no name

    auto built = std::make_shared<Completion>();
    auto file = std::shared_ptr<TStream>(TZorvFileStream::CreateToWrite(home.path("out.tar")));
    writer->build_async(file, {}, built);
    file.reset();
    built->Wait(0);
    EXPECT_TRUE(built->success());
    EXPECT_EQ(built->return_value(), 3);
    EXPECT_EQ(output_of({"tar", "-tf", home.path("out.tar")}), "a.txt\nb/\nb/c.txt\n");

    for (const bool hostile : {false, true}) {
        const std::string archive = hostile ? home.path("bad.tar") : home.path("out.tar");
        if (hostile) {
            python_output(make_hostile, {archive, "dotdot", home.path("x")});
        }
        auto reader = create_tar_reader();
        reader->OpenFromStream(TZorvFileStream::CreateToRead(archive));
        auto extracted = std::make_shared<Completion>();
        reader->extract_async(home.make_folder(hostile ? "bad" : "good"), {}, extracted);
        reader.reset();
        extracted->Wait(0);
        EXPECT_EQ(extracted->success(), !hostile);
        EXPECT_EQ(extracted->return_value(), hostile ? -1 : 2);
    }
    EXPECT_EQ(home.read("good/b/c.txt"), "gamma");

    // A progress callback that aborts ends the extraction quietly with what was written.
    TTarBallReader reader;
    reader.OpenFromStream(TZorvFileStream::CreateToRead(home.path("out.tar")));
    const std::string folder = home.make_folder("stopped");
    EXPECT_EQ(reader.extract(folder,
                             [](const TTarBallItem& entry, std::int64_t, std::int64_t) {
                                 if (entry.archive_path() == "b/") {
                                     throw EAbort("stop");
                                 }
                             }),
              1);
}

}  // namespace
}  // namespace zorv
