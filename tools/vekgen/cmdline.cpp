// SPDX-License-Identifier: Apache-2.0
#include "cmdline.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "damage.hpp"

namespace vekgen {
namespace {

// Turns the command line into a filled options record and supplies the usage text, to which the
// damage module adds its own section. parse_args walks argv once: each option letter picks a
// field, numeric values pass through to_u64 with the field's upper limit, and damage requests go
// to damage_known before being queued. The first error stops the walk with st_usage, leaving
// earlier options already stored. Checks that depend on several options run after the walk,
// because options may come in any order.
bool to_u64(const char* s, std::uint64_t max, std::uint64_t& out) {
    // strtoull accepts a sign and wraps a negative number into a large unsigned one, so a leading
    // sign is refused up front. An empty string is refused here too, since it would otherwise
    // convert to 0 with nothing left over.
    if (!*s || *s == '-' || *s == '+') return false;
    // strtoull sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number look bad.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(s, &end, 10);
    // A non-zero *end means text follows the digits, so "12x" fails although 12 was read. out is
    // written only after all three tests pass, so a failed call leaves the caller's value alone.
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

}  // namespace

// Builds one long literal and appends damage_help(), so the list of damage kinds is kept with the
// code that knows them. The ranges and option letters quoted here are plain text, not derived from
// parse_args; a change to a limit or option there has to be repeated here by hand.
std::string help_text() {
    return
        "Usage: vekgen [options] DIR\n"
        "Writes a consistent sample table: DIR/SQLnnnnn.DAT (data file) and DIR/SQLnnnnn.INX\n"
        "(index file), nnnnn being the file token in five digits, then applies the damage asked for.\n"
        "Prints one summary line; exit status 0 on success, 1 for a bad command line, 2 when an\n"
        "output file exists (without -f), 3 when a file (or the summary) cannot be written or the\n"
        "schema is bad.\n"
        "\n"
        "Options:\n"
        "  -t TOKEN    file token, 0 to 65535 (default 1)\n"
        "  -n ROWS     number of rows (default 200)\n"
        "  -s SEED     random seed (default 1); the same options and seed give the same files\n"
        "  -T FORM     page tail form: lsn, checksum or mixed (mixed: log sequence number form on\n"
        "              even pages, checksum form on odd pages; default lsn)\n"
        "  -S SIG      database signature in decimal (0 to 4294967295): flag bit 0x02 is set on every\n"
        "              page and the signature field holds SIG (default: flag clear, signature 0)\n"
        "  -m PCT      percent of rows moved away from their home page: a pointer record at home,\n"
        "              an overflow record (type 4) on a separate overflow page (default 0)\n"
        "  -d PCT      percent of rows deleted afterwards: their home slot holds 0xFFFF, they have no\n"
        "              record and no index entry; a deleted row is never also moved (default 0)\n"
        "  -P          the table description lies on page 1 and slot 3 of page 0 holds a pointer\n"
        "              record to it\n"
        "  -k KEY      the unique index: horizontal (default; its key fits the horizontal lost row\n"
        "              layout), vertical (a key that needs the vertical layout) or none (the meta\n"
        "              index lists no index)\n"
        "  -c FILE     read the table's columns and key from a schema text (below) instead of the\n"
        "              built-in table; -k is then ignored\n"
        "  -H          interior index levels end with a dummy high key record\n"
        "  -D KIND[:ARGS]  damage, repeatable, applied in order after the files are written\n"
        "              (kinds below; ARGS are numbers separated by commas)\n"
        "  -M FILE     write the manifest: one line per row (format below)\n"
        "  -V          the manifest also gives every column's value (needs -M)\n"
        "  -f          overwrite existing output files\n"
        "  -h, --help  this text\n"
        "\n"
        "The built-in table (in column order; rows may stop after column 5, the rest being\n"
        "nullable):\n"
        "  ORDER_ID integer notnull, PART_CODE char 8 notnull, CUSTOMER varchar 40 notnull,\n"
        "  PRICE decimal 9,2 notnull, SHIP_TIME time notnull, QTY smallint null,\n"
        "  AMOUNT decimal 10,3 null, WEIGHT float null, ORDER_DATE date null,\n"
        "  UPDATED timestamp null, REMARKS longvarchar null, KANA_CODE graphic 6 null,\n"
        "  KANA_NAME vargraphic 20 null, KANA_TEXT longvargraphic null\n"
        "  key horizontal: ORDER_ID PART_CODE ORDER_DATE QTY\n"
        "  key vertical:   ORDER_ID CUSTOMER PRICE SHIP_TIME UPDATED KANA_NAME\n"
        "\n"
        "Schema text (-c): one statement a line, '#' starts a comment:\n"
        "  column NAME TYPE [LENGTH] [null|notnull]   (default null)\n"
        "  key NAME [NAME ...]   or   key none\n"
        "  TYPE is smallint, integer, decimal, float, char, varchar, longvarchar, date, time,\n"
        "  timestamp, graphic, vargraphic or longvargraphic; LENGTH is needed for char, varchar,\n"
        "  graphic, vargraphic (bytes) and decimal (M,N: precision, scale). The first key part must\n"
        "  be a notnull integer, decimal of 5 digits or more, or string of 8 bytes or more: it\n"
        "  carries the row's unique, ascending sequence. Without a key line there is no index.\n"
        "\n"
        "The index file: page 0 (and 16001, 32002 ...) free page map; page 1 the meta index, a root\n"
        "leaf whose records map table token 0 and index identifier 1 to the root page; page 2 the\n"
        "root of the unique index (index identifier 1); leaves and interior nodes from page 3 on.\n"
        "\n"
        "Manifest (-M): a first comment line stating the fields, a second naming the key parts,\n"
        "then per row, tab-separated: row number (from 0), home record identifier (8 hex digits:\n"
        "what the index leaf points at), home page, home slot, page and slot where the row's record\n"
        "lies (the overflow record when moved), moved (0/1), deleted (0/1), the key values as they\n"
        "lie in the leaf record in hex (- when there is no key), then one field per key part: the\n"
        "value as the vertical lost row layout prints it (NULL for a null value; graphic parts\n"
        "print GRAPHIC Data !!! or VARGRAPHIC Data !!!).\n"
        "With -V a third comment line \"# values: NAME NAME ...\" names the columns in description\n"
        "order, and each row line ends with one field per column: \\N for a null value or a column\n"
        "the row stops before, \\L for a long string that is not null (its value is not in the row),\n"
        "else the value's plain text: integers and decimals in digits (\"-123.45\"), floats in\n"
        "the shortest form that reads back (\"1.5\", \"-2e-07\"), dates YYYY-MM-DD, times HH:MM:SS,\n"
        "timestamps YYYY-MM-DD HH:MM:SS.ffffff, character strings as stored, graphic strings in\n"
        "hex; a backslash, tab, newline or carriage return in it is written \\\\, \\t, \\n or \\r.\n"
        "Deleted rows have their values too.\n"
        "\n" +
        damage_help();
}

// Returns st_ok or st_usage, with a message in err for a usage error. Options are applied from
// left to right: a repeated single-value option keeps its last value, while each -D adds another
// request.
std::int16_t parse_args(int argc, char** argv, options& o, std::string& err) {
    // Fetches an option's value in either spelling: "-n50" yields the text from the third
    // character, "-n 50" yields the next argument. i is taken by reference so that the second form
    // also moves the loop past the value. The next argument is taken whatever it looks like, so
    // "-M -f" names a manifest "-f" and does not set force.
    auto need = [&](int& i, const char* opt, const char*& val) {
        const char* a = argv[i];
        if (a[2]) {
            val = a + 2;
            return true;
        }
        if (i + 1 >= argc) {
            err = std::string("option ") + opt + " needs a value";
            return false;
        }
        val = argv[++i];
        return true;
    };
    bool have_dir = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            o.help = true;
            // Parsing goes on after a help request, so a bad option later on the line still ends
            // in st_usage.
            continue;
        }
        // Anything without a leading dash is the directory, and so is a lone "-". Option values do
        // not reach this test, because need has already stepped over them.
        if (a[0] != '-' || a[1] == 0) {
            if (have_dir) {
                err = std::string("more than one directory given: ") + a;
                return st_usage;
            }
            o.dir = a;
            have_dir = true;
            continue;
        }
        // Holds just the dash and the letter, so messages name "-n" even when the argument was
        // "-n50".
        const char opt[3] = {'-', a[1], 0};
        const char* v = nullptr;
        std::uint64_t n = 0;
        // Captures v by reference, so it reports the value need stores later. For "-t 70000" the
        // message is "option -t: not a token from 0 to 65535: 70000".
        auto bad = [&](const char* what) {
            err = std::string("option ") + opt + ": " + what + ": " + (v ? v : "");
            return st_usage;
        };
        switch (a[1]) {
            case 'P': o.desc_pointer = true; break;
            case 'H': o.dummy_high_key = true; break;
            case 'f': o.force = true; break;
            case 'V': o.manifest_values = true; break;
            case 't':
                if (!need(i, opt, v)) return st_usage;
                if (!to_u64(v, 65535, n)) return bad("not a token from 0 to 65535");
                // The limit given to to_u64 matches the width of the field, so this narrowing
                // loses nothing; the same holds for the signature below.
                o.token = std::uint16_t(n);
                break;
            case 'n':
                if (!need(i, opt, v)) return st_usage;
                if (!to_u64(v, 1000000000, n)) return bad("not a row count");
                o.rows = n;
                break;
            case 's':
                if (!need(i, opt, v)) return st_usage;
                // With this limit the range comparison can't fail, so only the errno test in
                // to_u64 rejects a seed too large for 64 bits.
                if (!to_u64(v, UINT64_MAX, n)) return bad("not a seed");
                o.seed = n;
                break;
            case 'S':
                if (!need(i, opt, v)) return st_usage;
                if (!to_u64(v, 0xFFFFFFFFull, n)) return bad("not a signature from 0 to 4294967295");
                // A separate flag is needed because 0 is a valid signature: "-S 0" must differ
                // from giving no -S at all.
                o.sign = true;
                o.signature = std::uint32_t(n);
                break;
            case 'm':
            case 'd':
                if (!need(i, opt, v)) return st_usage;
                // Both percentages share one check, and the letter then selects the field to
                // assign. Each is limited to 100 on its own; their sum is not tested here.
                if (!to_u64(v, 100, n)) return bad("not a percentage from 0 to 100");
                (a[1] == 'm' ? o.move_pct : o.delete_pct) = unsigned(n);
                break;
            case 'T':
                if (!need(i, opt, v)) return st_usage;
                if (std::strcmp(v, "lsn") == 0) o.tail = tail_form::lsn;
                else if (std::strcmp(v, "checksum") == 0) o.tail = tail_form::checksum;
                else if (std::strcmp(v, "mixed") == 0) o.tail = tail_form::mixed;
                else return bad("expected lsn, checksum or mixed");
                break;
            case 'k':
                if (!need(i, opt, v)) return st_usage;
                if (std::strcmp(v, "horizontal") == 0) o.key = key_kind::horizontal;
                else if (std::strcmp(v, "vertical") == 0) o.key = key_kind::vertical;
                else if (std::strcmp(v, "none") == 0) o.key = key_kind::none;
                else return bad("expected horizontal, vertical or none");
                break;
            case 'c':
                if (!need(i, opt, v)) return st_usage;
                o.schema_file = v;
                break;
            case 'M':
                if (!need(i, opt, v)) return st_usage;
                o.manifest = v;
                break;
            case 'D': {
                if (!need(i, opt, v)) return st_usage;
                damage_req d;
                std::string s = v;
                auto colon = s.find(':');
                // Without a colon, find returns npos and substr takes the whole text as the kind,
                // leaving args empty.
                d.kind = s.substr(0, colon);
                if (colon != std::string::npos) {
                    std::string rest = s.substr(colon + 1);
                    std::size_t p = 0;
                    // Splits at commas and keeps the pieces as text. For "3,10" the first pass
                    // finds the comma at 1, stores "3" and sets p to 2; the second finds none,
                    // stores "10" and stops. Empty pieces are kept: "3," gives "3" and "", and a
                    // kind followed by a bare colon gets one empty argument, unlike a kind with no
                    // colon, which gets none.
                    while (true) {
                        auto c = rest.find(',', p);
                        d.args.push_back(rest.substr(p, c == std::string::npos ? std::string::npos : c - p));
                        if (c == std::string::npos) break;
                        p = c + 1;
                    }
                }
                // Checked before the move below, which empties d. Requests are queued in command
                // line order, the order in which the help text promises to apply them.
                if (!damage_known(d, err)) return st_usage;
                o.damage.push_back(std::move(d));
                break;
            }
            default:
                err = std::string("unknown option ") + a + " (see vekgen --help)";
                return st_usage;
        }
    }
    // Comes before the checks below so that help can be asked for without a directory.
    if (o.help) return st_ok;
    if (!have_dir) {
        err = "no output directory given (see vekgen --help)";
        return st_usage;
    }
    // Has to wait until the loop is done, since -M may follow -V. An empty manifest name counts as
    // no manifest.
    if (o.manifest_values && o.manifest.empty()) {
        err = "option -V needs a manifest (-M FILE)";
        return st_usage;
    }
    return st_ok;
}

}  // namespace vekgen
