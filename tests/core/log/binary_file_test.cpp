#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/base/json.hpp"
#include "core/base/strings.hpp"
#include "core/log/log_objects.binary_file.hpp"
#include "core/log/log_objects.context.hpp"
#include "core/log/log_objects.group.hpp"
#include "core/log/log_objects.hpp"
#include "core/path/path.utils.information.hpp"
#include "core/path/utils.streams.hpp"
#include "tests/support/child_role.hpp"
#include "tests/support/sandbox.hpp"
#include "tests/support/tools.hpp"

namespace zorv {
namespace {

using test::Sandbox;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_all(const std::string& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A reader and writer of the binary log written from its description alone: the block frame with its two checks, the
// variable-length integers and the records. "read FILE" prints the rebuilt tree as JSON; "write FILE" writes a root
// with a group and an event.
constexpr std::string_view python_binlog = R"PY(
import json, struct, sys
M = (1 << 64) - 1
K = 0x6EED0E9DA4D94A4F
SEED = 0xFFFFFFFFFFFFFFC5
def mix(x):
    v = (x * K) & M
    v ^= v >> (32 + (v >> 60))
    return (v * K) & M
def hash64(data, seed):
    lanes = [seed ^ 0x16F11FE89B0D677C, 0xB480A793D8E6C86C, 0x6FE2E5AAF078EBC9, 0x14F994A4C5259381]
    i = 0
    while len(data) - i >= 32:
        for k, w in enumerate(struct.unpack_from('<4Q', data, i)):
            lanes[k] = mix(lanes[k] ^ w)
        i += 32
    tail = data[i:]
    padded = tail + bytes(32 - len(tail))
    for k in range(4):
        if len(tail) >= 8 * k + 1:
            lanes[k] = mix(lanes[k] ^ int.from_bytes(padded[8 * k:8 * k + 8], 'little'))
    h = mix(lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3] ^ len(data))
    return int.from_bytes(h.to_bytes(8, 'little'), 'big')
assert hash64(b'abc', SEED) == 0x715305160AA75AA8
def fold(h): return h & 0xFFFFFFFF
def fnv(text):
    h = 0x811C9DC5
    for b in ('zorv_log' + text).encode('utf-16-le'):
        h = ((h ^ b) * 0x01000193) & 0xFFFFFFFF
    return h
IDS = {fnv(n + '01'): n for n in ('TLogRoot', 'TLogGroup', 'TLogEvent', 'TLogContext', 'TLogCategory', 'TLogTextFormatEntry')}
def header_hash(bid, size, dhash):
    return fold(hash64(struct.pack('<4I', bid, 0, size, dhash), hash64(b'zorv_log_header', SEED)))
def data_hash(data): return fold(hash64(data, hash64(b'zorv_log_data', SEED)))

def vint(b, i):
    f = b[i]
    if f == 0:
        v = int.from_bytes(b[i + 1:i + 9], 'big')
        return (v & ((1 << 63) - 1)) if v >> 63 else 0, i + 9
    n, m = 1, 0x80
    while not f & m:
        n, m = n + 1, m >> 1
    v = f & (m - 1)
    for k in range(1, n):
        v = (v << 8) | b[i + k]
    return v, i + n
def svint(b, i):
    v, j = vint(b, i)
    bits = 63 if j - i == 9 else 7 * (j - i)
    return (v - (1 << bits) if v >> (bits - 1) else v), j
def text(b, i):
    n, i = svint(b, i)
    return b[i:i + n].decode('utf-8', 'replace'), i + n
def le(b, i, n, signed=False): return int.from_bytes(b[i:i + n], 'little', signed=signed), i + n

def param(b, i):
    k = b[i]; i += 1
    if k == 0: v, i = svint(b, i)
    elif k in (1, 2): v, i = b[i], i + 1
    elif k == 3: v, i = struct.unpack_from('<d', b, i)[0], i + 8
    elif k in (4, 6, 11, 10, 13, 15, 17): v, i = text(b, i)
    elif k in (5, 7, 8, 12, 14, 16): v, i = le(b, i, 8, True)
    elif k == 9: v, i = le(b, i, 2)
    else: v = None
    return [k, v], i

def event(b, i):
    o = {}
    o['uid'], i = vint(b, i)
    o['kind'] = b[i]
    flags, i = le(b, i + 1, 2)
    i += 2
    o['parent'] = 0
    o['category'] = ''
    o['texts'] = []
    o['repeat'] = 0
    for bit in range(13):
        if not flags & (1 << bit): continue
        if bit in (0, 1, 2, 8): i += 8
        elif bit == 3: o['parent'], i = vint(b, i)
        elif bit == 4: _, i = svint(b, i)
        elif bit == 5: o['category'], i = text(b, i)
        elif bit == 6: o['repeat'], i = svint(b, i)
        elif bit == 7: _, i = vint(b, i)
        elif bit == 9: i += 24
        elif bit == 10:
            n, i = vint(b, i); i += n
        elif bit == 11:
            n, i = vint(b, i)
            for _ in range(n):
                fmt, i = text(b, i)
                mark = b[i]; i += 1
                count, i = vint(b, i)
                params = []
                for _ in range(count):
                    p, i = param(b, i); params.append(p)
                o['texts'].append([fmt, mark, params])
        elif bit == 12: _, i = text(b, i)
    return o, i
def group(b, i):
    o, i = event(b, i)
    o['discard'], i = le(b, i, 2)
    o['id'], i = text(b, i)
    o['header'], i = text(b, i)
    o['footer'], i = text(b, i)
    return o, i

def read(path):
    data = open(path, 'rb').read()
    assert data[:16] == b'ZRV BINLOG FMT01'
    i, objects, root, blocks = 16, {}, None, []
    while i < len(data):
        bid, hh, size, dh = struct.unpack_from('<4I', data, i)
        assert hh == header_hash(bid, size, dh), 'header check'
        body = data[i + 16:i + 16 + size]
        assert len(body) == size and data_hash(body) == dh, 'data check'
        i += 16 + size
        name = IDS[bid]
        blocks.append(name)
        if name in ('TLogEvent', 'TLogGroup', 'TLogRoot'):
            o, end = (event if name == 'TLogEvent' else group)(body, 0)
            if name == 'TLogRoot':
                o['indent'], end = svint(body, end)
            o['class'], o['children'] = name, []
            if name == 'TLogRoot':
                root = o
                objects = {o['uid']: o}
            elif o['parent'] in objects and o['uid'] not in objects:
                objects[o['parent']]['children'].append(o)
                objects[o['uid']] = o
    def strip(o):
        return {'class': o['class'], 'kind': o['kind'], 'category': o['category'], 'texts': o['texts'],
                'children': [strip(c) for c in o['children']]}
    print(json.dumps({'blocks': blocks, 'tree': strip(root)}))

def enc_vint(v):
    for n in range(1, 9):
        if v <= (1 << (7 * n)) - 2: return ((1 << (7 * n)) | v).to_bytes(n, 'big')
    return b'\0' + ((1 << 63) | v).to_bytes(8, 'big')
def enc_svint(v):
    for n in range(1, 9):
        if -(1 << (7 * n - 1)) <= v <= (1 << (7 * n - 1)) - 1:
            return ((1 << (7 * n)) | (v & ((1 << (7 * n)) - 1))).to_bytes(n, 'big')
    return b'\0' + ((1 << 63) | (v & ((1 << 63) - 1))).to_bytes(8, 'big')
def enc_text(s):
    b = s.encode('utf-8'); return enc_svint(len(b)) + b
def block(name, body):
    bid, dh = fnv(name + '01'), data_hash(body)
    return struct.pack('<4I', bid, header_hash(bid, len(body), dh), len(body), dh) + body
def enc_event(uid, kind, parent, texts, category=''):
    flags = (0x8 if parent else 0) | (0x800 if texts else 0) | (0x20 if category else 0)
    b = enc_svint(uid) + bytes([kind]) + struct.pack('<H', flags) + b'\0\0'
    if parent: b += enc_vint(parent)
    if category: b += enc_text(category)
    if texts:
        b += enc_vint(len(texts))
        for fmt, params in texts:
            b += enc_text(fmt) + b'\0' + enc_vint(len(params))
            for k, v in params:
                b += bytes([k]) + (enc_svint(v) if k == 0 else enc_text(v))
    return b
def enc_group(uid, kind, parent, name):
    return enc_event(uid, kind, parent, []) + struct.pack('<H', 0) + enc_text(name) + enc_text('') + enc_text('')
def write(path):
    root = enc_group(70000, 1, 0, 'root') + enc_svint(2) + enc_vint(0)
    g = enc_group(70001, 1, 70000, 'sub')
    e = enc_event(70002, 5, 70001, [['%d files in %s', [[0, 300], [17, 'Vidéos']]], ['plain', []]], 'net')
    stray = enc_event(70003, 9, 99999, [['lost', []]])
    with open(path, 'wb') as f:
        f.write(b'ZRV BINLOG FMT01' + block('TLogRoot', root) + block('TLogGroup', g) + block('TLogEvent', e)
                + block('TLogEvent', stray) + block('TLogCategory', enc_svint(5) + enc_text('net')))
{'read': read, 'write': write}[sys.argv[1]](sys.argv[2])
)PY";

/// The same summary of a tree as the Python reader prints.
JsonValue summary(const ILogEventRef& event) {
    JsonObject object;
    object["class"] = std::string(dynamic_cast<const TLogEvent&>(*event).class_name());
    object["kind"] = static_cast<int>(event->log_type());
    object["category"] = event->category();
    JsonArray texts;
    for (const auto& line : event->text_list()) {
        JsonArray params;
        for (const TVarRec& param : line->params()) {
            JsonValue value;
            switch (param.kind()) {
                case EVarRecKind::extended:
                    value = param.number();
                    break;
                case EVarRecKind::short_string:
                case EVarRecKind::ansi_char_pointer:
                case EVarRecKind::wide_char_pointer:
                case EVarRecKind::ansi_string:
                case EVarRecKind::variant:
                case EVarRecKind::wide_string:
                case EVarRecKind::unicode_string:
                    value = param.text();
                    break;
                default:
                    value = param.integer();
            }
            params.emplace_back(JsonArray{static_cast<int>(param.kind()), value});
        }
        texts.emplace_back(JsonArray{line->format_string(), static_cast<int>(line->checked()), params});
    }
    object["texts"] = std::move(texts);
    JsonArray children;
    if (const auto group = std::dynamic_pointer_cast<ILogGroup>(event)) {
        for (const auto& child : group->child_list()) {
            children.emplace_back(summary(child));
        }
    }
    object["children"] = std::move(children);
    return object;
}

/// One text line with an argument of every stored kind.
TVarRecArray every_kind() {
    using enum EVarRecKind;
    return {
        TVarRec(-1234567),
        TVarRec(true),
        TVarRec('x'),
        TVarRec(2.5),
        TVarRec(short_string, std::string("short")),
        TVarRec(pointer, std::int64_t{0x7FFF12345678}),
        TVarRec(ansi_char_pointer, std::string("pchar")),
        TVarRec(wide_char, std::int64_t{0x263A}),
        TVarRec(wide_char_pointer, std::string("pwide é")),
        TVarRec(ansi_string, std::string("ansi")),
        TVarRec(currency, std::int64_t{123456}),
        TVarRec(variant, std::string("variant text")),
        TVarRec(wide_string, std::string("wide ü")),
        TVarRec(std::int64_t{-9000000000}),
        TVarRec(std::string("unicode ✓")),
    };
}

/// A root with events, a stopped sub-group two levels deep, a context and a category.
std::shared_ptr<TLogRoot> sample_tree() {
    auto root = TLogRoot::Create();
    root->set_discard({});
    root->AddLog(LK_INFO, "first", "net");
    ILogGroupRef outer;
    root->find_group("outer", outer, true);
    outer->AddLog(LK_WARNING, "%d of %s", make_format_args(3, std::string("five")), "net");
    ILogGroupRef inner;
    outer->find_group("inner", inner, true);
    ILogEventRef le;
    inner->AddLog(le, LK_ERROR, "args", "");
    le->AddLogText("every kind", every_kind());
    le->set_file_uri("/tmp/x");
    le->commit();
    root->AddLog(LK_DEBUG, "last");
    // Two equal neighbours: a loader must keep both.
    root->append_loaded(TLogEvent::CreateOrphan(LK_HINT));
    root->append_loaded(TLogEvent::CreateOrphan(LK_HINT));
    outer->stop();  // empties its sub-group index; the file must still hold the subtree
    ILogContextRef context;
    root->context_dictionary()->find("ctx", context, true);
    return root;
}

/// A disk that is full: nothing is written.
class TFullStream final : public TMemoryStream {
public:
    std::size_t Write(ByteView) override { return 0; }
};

TEST(BinaryLog, ABlockThatCannotBeWrittenNamesItsObject) {
    const TLogEngineGuard engine;
    TFullStream full;
    const auto context = std::make_shared<TLogContext>();
    const auto category = std::make_shared<TLogCategory>("net");
    const auto line = TLogTextFormatEntry::Create("text");
    const ILogRootRef root = new_log_root();
    const std::vector<std::pair<std::function<void()>, std::function<bool(const ELogEngineException&)>>> cases = {
        {[&] { context->save_to_stream(full, true); },
         [&](const ELogEngineException& error) { return error.log_context() == context; }},
        {[&] { category->save_to_stream(full, true); },
         [&](const ELogEngineException& error) { return error.log_category() == category; }},
        {[&] { line->save_to_stream(full, true); },
         [&](const ELogEngineException& error) { return error.log_object() == line; }},
        {[&] { std::dynamic_pointer_cast<ILogSaver>(root)->save_to_stream(full, true); },
         [&](const ELogEngineException& error) { return error.log_object() != nullptr; }},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        try {
            cases[i].first();
            ADD_FAILURE() << "written to a full disk";
        } catch (const ELogEngineException& error) {
            EXPECT_TRUE(cases[i].second(error)) << error.what();
        }
    }
}

TEST(BinaryLog, BareEventBlockIsTheDocumentedBytes) {
    const std::string_view expected(
        "\x3A\xC4\x56\x2E\x78\x59\xBB\x97\x06\x00\x00\x00\xB3\x5B\xED\x53\x81\x09\x00\x00\x00\x00", 22);
    TMemoryStream record(to_bytes(expected.substr(16)));
    TLogEvent event(TLogEvent::Empty{});
    event.load_inner(record);
    EXPECT_EQ(event.uid(), 1u);
    EXPECT_EQ(event.log_type(), LK_INFO);
    TMemoryStream block;
    event.save_to_stream(block, true);
    EXPECT_EQ(block.text(), expected);

    // With a category "a" the flags say so and the name follows.
    event.preset_category("a");
    TMemoryStream bare;
    event.save_to_stream(bare, false);
    EXPECT_EQ(bare.text(), std::string_view("\x81\x09\x20\x00\x00\x00\x81\x61", 8));
}

TEST(BinaryLog, PythonReaderChecksEveryBlockAndRebuildsTheTree) {
    const Sandbox home;
    const auto root = sample_tree();
    const std::string path = home.path("tree.binlog");
    ASSERT_TRUE(root->SaveToFile(path, true));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);

    const auto printed = parse_json(test::python_output(python_binlog, {"read", path}));
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->at("tree"), summary(root));
    const JsonArray& blocks = printed->at("blocks").as_array();
    ASSERT_GE(blocks.size(), 3u);
    EXPECT_EQ(blocks.front(), "TLogRoot");
    EXPECT_EQ(blocks.back(), "TLogContext");  // no engine: no process categories

    // The engine reads its own file back into another group: the same tree, sealed, not folded. The group keeps
    // its id and takes the file's name as it was given.
    const auto loaded = TLogGroup::Create("viewer");
    ASSERT_TRUE(loaded->LoadFromFile(path));
    EXPECT_EQ(loaded->group_id(), "viewer");
    EXPECT_EQ(loaded->text(), path);
    JsonValue expected = summary(root);
    JsonValue got = summary(loaded);
    got.as_object()["class"] = "TLogRoot";
    got.as_object()["texts"] = expected.as_object()["texts"];
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(loaded->getchild(0)->is_loaded());
    EXPECT_TRUE(loaded->getchild(0)->is_sealed());
    EXPECT_EQ(loaded->getchild(0)->parent(), loaded);

    // Saving over a longer file leaves exactly the new content.
    const std::string before = read_all(path);
    write_all(path, before + std::string(1000, 'z'));
    ASSERT_TRUE(root->SaveToFile(path, true));
    EXPECT_EQ(read_all(path).size(), before.size());
}

/// The peak memory of this process so far, in KiB.
std::int64_t peak_memory_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoll(line.substr(6));
        }
    }
    return -1;
}

// Loads the log file of its argument and reports how many KiB its peak memory rose meanwhile and how many children
// the loaded log has.
const test::ChildRole load_peak("binlog_load_peak", [](const std::vector<std::string>& arguments, int report) {
    const auto group = TLogGroup::Create("viewer");
    const std::int64_t before = peak_memory_kib();
    if (!group->LoadFromFile(arguments.at(0))) {
        return 1;
    }
    const std::string line = std::to_string(peak_memory_kib() - before) + " " + std::to_string(group->child_count());
    return ::write(report, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
});

TEST(BinaryLog, AFileLoadsWithItsOwnTimesThroughAStream) {
    const Sandbox home;
    const auto root = TLogRoot::Create();
    root->AddLog(LK_INFO, "first");
    // The saved log spans an hour: taken over the file's creation, that hour would end far from the file's change.
    root->set_last_ticks(root->ticks() + std::int64_t{3600} * hr_frequency);
    const std::string path = home.path("times.binlog");
    ASSERT_TRUE(root->SaveToFile(path, true));
    const auto file = get_file_times(path);
    ASSERT_TRUE(file);

    const auto loaded = TLogGroup::Create("viewer");
    ASSERT_TRUE(loaded->LoadFromFile(path));
    EXPECT_NEAR((loaded->when() - (file->creation != 0 ? file->creation : file->last_write)) * 86400, 0, 0.01);
    EXPECT_NEAR((loaded->last_when() - file->change) * 86400, 0, 0.01);
    ASSERT_EQ(loaded->child_count(), root->child_count());
    EXPECT_EQ(loaded->last_event()->when(), root->last_event()->when());

    // Data without a file brings the saved root's own times, whole.
    TMemoryStream data(to_bytes(read_all(path)));
    const auto from_data = TLogGroup::Create("viewer");
    ASSERT_TRUE(from_data->LoadFromData(data, "data"));
    EXPECT_EQ(from_data->when(), root->when());
    EXPECT_NEAR((from_data->last_when() - root->last_when()) * 86400, 0, 0.001);

    // A large log is read block by block: the load needs about the tree's own memory, not the file's besides.
    const auto big = TLogRoot::Create();
    constexpr std::size_t events = 2048;
    constexpr std::size_t payload = 16 * 1024;
    for (std::size_t i = 0; i < events; ++i) {
        ILogEventRef le;
        big->AddLog(le, LK_INFO, std::to_string(i), "");
        std::dynamic_pointer_cast<TLogEvent>(le)->set_extra_data(
            TBytes(payload, std::byte{static_cast<unsigned char>(i)}));
        le->commit();
    }
    const std::string big_path = home.path("big.binlog");
    ASSERT_TRUE(big->SaveToFile(big_path, true));
    const std::int64_t file_kib = static_cast<std::int64_t>(std::filesystem::file_size(big_path) / 1024);
    std::optional<test::StartedChild> child = load_peak.start({big_path});
    ASSERT_TRUE(child);
    std::string reported;
    char buffer[64];
    for (ssize_t got = 0; (got = ::read(child->report.get(), buffer, sizeof buffer)) > 0;) {
        reported.append(buffer, static_cast<std::size_t>(got));
    }
    ASSERT_EQ(child->process.wait(), 0);
    const std::vector<std::string> figures = split_copy(reported, " ");
    ASSERT_EQ(figures.size(), 2u) << reported;
    EXPECT_EQ(figures[1], std::to_string(big->child_count()));
    EXPECT_LT(static_cast<double>(std::stoll(figures[0])), 1.5 * test::sanitizer_memory_factor * file_kib)
        << "peak rise in KiB for a file of " << file_kib << " KiB";
}

TEST(BinaryLog, LoadsWhatPythonWrote) {
    const Sandbox home;
    const std::string path = home.path("python.binlog");
    test::python_output(python_binlog, {"write", path});
    const auto group = TLogGroup::Create("viewer");
    ASSERT_TRUE(group->LoadFromFile(path));
    ASSERT_EQ(group->child_count(), 1u);  // the event whose parent is unknown stays outside
    const auto sub = std::dynamic_pointer_cast<ILogGroup>(group->getchild(0));
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->group_id(), "sub");
    ASSERT_EQ(sub->child_count(), 1u);
    const ILogEventRef event = sub->getchild(0);
    EXPECT_EQ(event->log_type(), LK_ERROR);
    EXPECT_EQ(event->category(), "net");
    EXPECT_EQ(event->text(), "300 files in Vidéos\nplain");
    EXPECT_EQ(event->parent(), sub);
}

/// Every object below `group`, found through the children.
std::size_t count_below(const ILogGroup& group) {
    std::size_t count = 0;
    for (const auto& child : group.child_list()) {
        ++count;
        if (const auto sub = std::dynamic_pointer_cast<ILogGroup>(child)) {
            count += count_below(*sub);
        }
    }
    return count;
}

/// A file with a signature, a root block and one event block whose record is `record`.
std::string file_with_event(std::string_view record) {
    const auto make_block = [](std::uint32_t id, std::string_view data) {
        TMemoryStream blob(to_bytes(data));
        TBinLogHeader header;
        header.init(id);
        TMemoryStream out;
        EXPECT_TRUE(header.save_to_stream(out, blob));
        return std::string(out.text());
    };
    TMemoryStream root_record;
    TLogRoot::Create()->save_to_stream(root_record, false);
    return std::string(binlog_signature) + make_block(binlog_root_id, root_record.text()) +
           make_block(binlog_event_id, record);
}

TEST(BinaryLog, HostileFilesLoadAPrefixOrFailCleanly) {
    const auto root = sample_tree();
    TMemoryStream saved;
    write_exact(saved, to_bytes(binlog_signature));
    root->save_to_stream(saved, true);
    for (const auto& saver : root->list_savers(INT32_MAX)) {
        saver->save_to_stream(saved, true);
    }
    const std::string whole(saved.text());

    const auto load = [](std::string_view bytes) -> std::optional<std::size_t> {
        TMemoryStream stream(to_bytes(bytes));
        ILogRootRef loaded;
        try {
            if (!load_binary_log(stream, loaded)) {
                return std::nullopt;
            }
        } catch (const EReadError&) {
            return std::nullopt;
        }
        return count_below(*loaded);
    };
    const std::size_t all = load(whole).value();
    EXPECT_EQ(all, count_below(*root));
    for (std::size_t cut = 0; cut < whole.size(); cut += 7) {
        const auto got = load(whole.substr(0, cut));
        EXPECT_LE(got.value_or(0), all) << cut;
    }
    for (std::size_t at = 16; at < whole.size(); at += 5) {
        std::string flipped = whole;
        flipped[at] = static_cast<char>(flipped[at] ^ 0x5A);
        EXPECT_LE(load(flipped).value_or(0), all) << at;
    }
    EXPECT_FALSE(load(binlog_signature));
    EXPECT_FALSE(load("not a binary log at all"));

    // Checked blocks whose counts claim far more than the block holds.
    struct Case {
        std::string_view what;
        std::string record;
    };
    const std::vector<Case> cases = {
        {"texts", std::string("\x81\x09\x00\x08\x00\x00\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 14)},
        {"extra data", std::string("\x81\x09\x00\x04\x00\x00\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 14)},
        {"params", std::string("\x81\x09\x00\x08\x00\x00\x81\x80\x00\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 17)},
        {"string", std::string("\x81\x09\x20\x00\x00\x00\x3F\xFF\xFF\xFF", 10)},
    };
    for (const Case& c : cases) {
        TMemoryStream stream(to_bytes(file_with_event(c.record)));
        ILogRootRef loaded;
        EXPECT_THROW((void)load_binary_log(stream, loaded), EReadError) << c.what;
    }
    // A kind above the last becomes undefined; a mark above the last becomes none.
    TMemoryStream odd(to_bytes(std::string("\x85\x63\x00\x08\x00\x00\x81\x81\x61\x77\x80", 11)));
    TLogEvent event(TLogEvent::Empty{});
    event.load_inner(odd);
    EXPECT_EQ(event.log_type(), LK_UNDEFINED);
    ASSERT_EQ(event.text_list_count(), 1);
    EXPECT_EQ(event.text_list()[0]->checked(), cv_nothing);
    EXPECT_EQ(event.text(), "a");
}

TEST(BinaryLog, BlockFrameRefusesDamage) {
    TMemoryStream blob(to_bytes("record"));
    TBinLogHeader header;
    header.init(binlog_category_id);
    TMemoryStream out;
    ASSERT_TRUE(header.save_to_stream(out, blob));
    EXPECT_EQ(header._header_offset, 0);
    EXPECT_EQ(header.data_size, 6u);

    TMemoryStream data;
    out.set_position(0);
    TBinLogHeader read;
    ASSERT_TRUE(read.load_from_stream(out, data));
    EXPECT_EQ(data.text(), "record");
    EXPECT_EQ(out.position(), 22);

    std::string bytes(out.text());
    bytes[20] = 'X';
    TMemoryStream damaged(to_bytes(bytes));
    EXPECT_FALSE(read.load_from_stream(damaged, data));
    EXPECT_EQ(damaged.position(), 0);
}

TEST(JsonLog, PythonReadsTheObjectsInFileOrder) {
    const Sandbox home;
    const TLogEngineGuard engine;
    const auto root = sample_tree();
    const std::string path = home.path("tree.json");
    ASSERT_TRUE(root->SaveToFile(path, false));
    const std::string out = test::python_output(R"PY(
import json, sys
text = open(sys.argv[1], 'rb').read().decode('utf-16-le')
assert not text.startswith('\ufeff')
decoder, i, names, objects = json.JSONDecoder(), 0, [], []
while i < len(text):
    value, i = decoder.raw_decode(text, i)
    assert len(value) == 1
    (name, body), = value.items()
    names.append(name)
    objects.append(body)
print(json.dumps({'names': names, 'first': objects[0], 'args': [o for o in objects if o.get('texts') and
      o['texts'][-1]['fmt'] == 'every kind'][0]['texts'][-1]}))
)PY",
                                                {path});
    const auto printed = parse_json(out);
    ASSERT_TRUE(printed) << out;
    const JsonArray& names = printed->at("names").as_array();
    EXPECT_EQ(names.front(), "TLogRoot");
    EXPECT_EQ(names[1], "TLogEvent");
    const auto first_category = std::find(names.begin(), names.end(), JsonValue("TLogCategory"));
    ASSERT_NE(first_category, names.end());
    EXPECT_EQ(*(first_category - 1), "TLogContext");
    EXPECT_EQ(printed->at("first").at("discard"), "[]");

    // Every typed value comes back from its JSON object.
    TLogTextFormatEntry line;
    line.load_from_json(printed->at("args").as_object());
    EXPECT_EQ(line.format_string(), "every kind");
    EXPECT_EQ(line.params(), every_kind());
}

TEST(JsonLog, EventAndGroupMembers) {
    const auto event = TLogEvent::CreateOrphan(LK_INFO);
    JsonObject object;
    event->save_to_json(object, false);
    std::vector<std::string> keys;
    for (const auto& member : object) {
        keys.emplace_back(member.key());
    }
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"category", "last_ticks", "log_type", "opaque", "repeat_count", "texts",
                                              "thread_id", "uid", "when", "when_ticks"}));

    const auto group = TLogGroup::Create("g");
    group->set_discard({LK_VERBOSE, LK_DEBUG});
    JsonObject wrapped;
    group->save_to_json(wrapped, true);
    EXPECT_EQ(wrapped.at("TLogGroup").at("discard"), "[LK_VERBOSE,LK_DEBUG]");

    JsonObject source = wrapped.at("TLogGroup").as_object();
    source["discard"] = " [ LK_DEBUG , LK_VERBOSE ] ";
    const auto other = TLogGroup::Create("other");
    other->set_discard({LK_INFO});
    other->load_from_json(source);
    EXPECT_EQ(other->discard(), (Tlog_kinds{LK_VERBOSE, LK_DEBUG}));
    EXPECT_EQ(other->group_id(), "g");

    TLogTextFormatEntry line;
    line.store("%p", make_format_args(TVarRec(EVarRecKind::interface_reference, std::int64_t{99})));
    JsonObject line_object;
    line.save_to_json(line_object, false);
    EXPECT_EQ(write_json(line_object.at("a")), R"([{"t":14}])");
}

TEST(JsonLog, ChildrenFromAnEventsArray) {
    const auto parsed = parse_json_object(R"({"uid":5,"log_type":1,"group_id":"g","events":[
        {"class":"TLogEvent","uid":6,"log_type":9,"texts":[{"fmt":"%d","p":[{"t":0,"v":7}],"c":60}]},
        {"class":"TLogGroup","uid":7,"log_type":1,"group_id":"h"}]})");
    ASSERT_TRUE(parsed);
    const auto group = TLogGroup::Create("x");
    group->load_from_json(*parsed);
    ASSERT_EQ(group->child_count(), 2u);
    EXPECT_EQ(group->getchild(0)->text(), "7");
    EXPECT_EQ(group->getchild(0)->text_list()[0]->checked(), cv_nothing);
    EXPECT_EQ(group->group_count(), 1);
    EXPECT_EQ(group->getchild(1)->parent(), group);
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(JsonLog, DictionariesAddTheirEntriesAndRefuseDuplicates) {
    TLogContextDictionary contexts;
    const auto context = std::make_shared<TLogContext>();
    context->set_name("download");
    context->add_thread(42);
    ASSERT_TRUE(contexts.add(context));
    JsonObject saved;
    contexts.save_to_json(saved);
    JsonArray& items = saved["TLogContextDictionary"].as_array();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].at("threads"), (JsonArray{42}));
    items.push_back(items[0]);

    TLogContextDictionary loaded;
    EXPECT_THROW(loaded.load_from_json(saved), EListError);
    ASSERT_EQ(loaded.Count(), 1);
    ILogContextRef found;
    ASSERT_TRUE(loaded.find(context->uid(), found));
    EXPECT_EQ(found->name(), "download");
    EXPECT_TRUE(found->find_thread_id(42));

    TLogCategoryDictionary categories;
    categories.load_from_json(*parse_json_object(R"({"TLogCategoryDictionary":[{"uid":7,"name":"net"}]})"));
    ILogCategoryRef category;
    ASSERT_TRUE(categories.find("net", category, false));
    EXPECT_EQ(category->uid(), 7u);
}

TEST(BinaryLog, AnUpdateKeepsTheObjectsPlaceAndChildren) {
    const auto parent = TLogGroup::Create("p");
    const auto group = TLogGroup::Create("g");
    parent->append_loaded(group);
    group->append_loaded(TLogEvent::CreateOrphan(LK_INFO));
    TMemoryStream record;
    group->save_to_stream(record, false);
    record.set_position(0);
    const auto newer = std::make_shared<TLogGroup>(std::string_view());
    newer->load_inner(record);
    newer->AddLogText("newer text");
    EXPECT_TRUE(group->event_update(newer));
    EXPECT_EQ(group->parent(), parent);
    EXPECT_EQ(group->child_count(), 1u);
    EXPECT_EQ(group->text(), "newer text");
}

}  // namespace
}  // namespace zorv

namespace zorv {
namespace {

TEST(BinaryLog, NestingStopsAtItsLimit) {
    const auto root = TLogRoot::Create();
    std::shared_ptr<TLogGroup> current = root;
    for (int level = 0; level < 300; ++level) {
        auto next = TLogGroup::Create("level");
        current->append_loaded(next);
        current = std::move(next);
    }
    TMemoryStream file;
    write_exact(file, to_bytes(binlog_signature));
    root->save_to_stream(file, true);
    for (const auto& saver : root->list_savers(INT32_MAX)) {
        saver->save_to_stream(file, true);
    }
    file.set_position(0);
    ILogRootRef loaded;
    ASSERT_TRUE(load_binary_log(file, loaded));
    int depth = 0;
    for (ILogGroupRef group = loaded; group->child_count() > 0; ++depth) {
        group = std::dynamic_pointer_cast<ILogGroup>(group->getchild(0));
    }
    EXPECT_EQ(depth, binlog_max_depth);
}

}  // namespace
}  // namespace zorv
