// SPDX-License-Identifier: Apache-2.0
// The page state tests of common/format/pagestate.hpp: each rule on
// hand-made pages, at its bounds, and on the generator's damage kinds, where
// the page the kind damaged must come out in the state the kind calls for and
// every other page sound.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "format/pagestate.hpp"
#include "support/e2e.hpp"
#include "support/pagebuild.hpp"
#include "survey.hpp"

using namespace vek;
using pagebuild::data_page;
using vekrecover::page_state;

namespace {

// Page 7 of sound_page also carries 7 as its file token. The cases for a wrong token use token +
// 1, which is 8, so one step away is enough to count as another file.
constexpr std::uint16_t token = 7;
// Compared only when the page sets pf_signature and the caller passes a signature. The cases for a
// foreign database use 4243, or 1 where the flag is cleared.
constexpr std::uint32_t signature = 4242;
// No byte of it is 0x77, so writing 0x77 into the tail is sure to make the tail's copy differ from
// the header's value.
constexpr lsn_id some_lsn{{0x21, 0x00, 0x10, 0x32, 0x01, 0x00}};

// A sound data page: page 7 of file token 7, three rows, free space as the
// verifier counts it, sealed in the given tail form.
data_page sound_page(pagebuild::tail_form form = pagebuild::tail_form::lsn) {
    // pf_signature is set so that the signature is looked at. Without the flag, the cases that
    // change the signature would find no fault.
    data_page pg({7, token, ft_data, some_lsn, pf_signature, signature}, pagebuild::free_space::counted);
    // Three records take slots 0 to 2. At two bytes a slot the directory fills offsets 0 to 5,
    // which is why the cases below refuse offset 5 and allow offset 6.
    for (int i = 0; i < 3; ++i) pg.add(pagebuild::data_record(0, pagebuild::le32(std::uint32_t(100 + i))));
    // Sealing comes last because the tail has to match the finished page; a record added
    // afterwards would leave a stale checksum in the checksum form.
    pagebuild::seal(pg, form);
    return pg;
}

// One change to a sound page and what the checks must say of it. The three faults are held apart
// because header, tail and layout are each checked on their own, while the state names a single
// outcome. The defaults describe a sound page, so a case that expects no fault can stop after its
// change.
struct fault_case {
    const char* name;
    std::function<void(data_page&)> change;  // made before the tail is sealed again
    header_fault header = header_fault::none;
    tail_fault tail = tail_fault::none;
    layout_fault layout = layout_fault::none;
    // Where several checks fail, this is the state of the one that takes precedence, so it can
    // hide a fault that the fields above still expect.
    page_state state = page_state::sound;
    bool reseal = true;  // false: the change is made after sealing (a torn tail)
    pagebuild::tail_form form = pagebuild::tail_form::lsn;
};

using pagebuild::o_begoff, pagebuild::o_datlen, pagebuild::o_revnum, pagebuild::o_pagenumber,
    pagebuild::o_filetoken, pagebuild::o_filetype, pagebuild::o_flag, pagebuild::o_signature,
    pagebuild::o_slot_count, pagebuild::o_tot_free_sp, pagebuild::o_free_blk_ptr, pagebuild::o_max_rec_sz;
using pagebuild::set_u16, pagebuild::set_u32, pagebuild::set_u8;

// The numeric limits are tried in pairs, the last value allowed and the first refused: tot_free_sp
// 4020 and 4021, free_blk_ptr 4019 and 4020, max_rec_sz 4018 and 4019. For slot offsets the pair
// is 4012 and 4013, since 4012 leaves exactly 8 bytes of the 4020-byte block for a record header.
const std::vector<fault_case>& fault_cases() {
    using H = header_fault;
    using T = tail_fault;
    using L = layout_fault;
    using S = page_state;
    // Static, so the table is built on the first call and the reference handed out stays valid
    // until the program ends.
    static const std::vector<fault_case> cases = {
        {"sound page", [](data_page&) {}},
        {"sound page, checksum form", [](data_page&) {}, H::none, T::none, L::none, S::sound, true,
         pagebuild::tail_form::checksum},
        {"begoff 28", [](data_page& p) { set_u16(p, o_begoff, 28); }, H::begoff, T::none, L::none, S::header_wrong},
        {"datlen 4000", [](data_page& p) { set_u16(p, o_datlen, 4000); }, H::datlen, T::none, L::none, S::header_wrong},
        {"revision 0x0200", [](data_page& p) { set_u16(p, o_revnum, 0x0200); }, H::revnum, T::none, L::none,
         S::header_wrong},
        {"revision 0xD100 is allowed", [](data_page& p) { set_u16(p, o_revnum, revnum_alternative); }},
        {"page number of another place", [](data_page& p) { set_u32(p, o_pagenumber, 8); }, H::pagenumber, T::none,
         L::none, S::header_wrong},
        {"file token of another file", [](data_page& p) { set_u16(p, o_filetoken, token + 1); }, H::filetoken,
         T::none, L::none, S::header_wrong},
        {"file type of an index", [](data_page& p) { set_u8(p, o_filetype, ft_index); }, H::filetype, T::none,
         L::none, S::header_wrong},
        {"file type of a temporary table is allowed", [](data_page& p) { set_u8(p, o_filetype, ft_temp_data); }},
        {"signature of another database", [](data_page& p) { set_u32(p, o_signature, signature + 1); },
         H::signature, T::none, L::none, S::header_wrong},
        {"signature without flag 0x02 is not looked at",
         [](data_page& p) {
             // Clearing the whole flag byte removes pf_signature. The stored signature then
             // becomes 1 instead of 4242, and the header must still pass.
             set_u8(p, o_flag, 0);
             set_u32(p, o_signature, 1);
         }},
        {"header wrong shows before a torn tail", [](data_page& p) { set_u16(p, o_datlen, 4000); }, H::datlen,
         T::lsn_copy, L::none, S::header_wrong, false},
        {"tail copy of the log sequence number differs", [](data_page& p) { set_u8(p, tail_offset + 5, 0x77); },
         H::none, T::lsn_copy, L::none, S::tail_torn, false},
        {"checksum wrong", [](data_page& p) { set_u8(p, 3000, 0x5A); }, H::none, T::checksum, L::none, S::tail_torn,
         false, pagebuild::tail_form::checksum},
        {"checksum marked invalid, checksum right",
         [](data_page& p) { set_u8(p, o_flag, pf_signature | pf_checksum_invalid); }, H::none, T::marked_invalid,
         L::none, S::tail_torn, true, pagebuild::tail_form::checksum},
        {"checksum marked invalid in the LSN form",
         [](data_page& p) { set_u8(p, o_flag, pf_signature | pf_checksum_invalid); }, H::none, T::marked_invalid,
         L::none, S::tail_torn},
        {"torn tail shows before a bad layout",
         [](data_page& p) {
             // One slot more than the limit of 255 gives the page a layout fault, to stand beside
             // the tail fault made next.
             set_u16(p, o_slot_count, 256);
             // This breaks the tail's copy. The case is not sealed again, as that would repair the
             // tail and leave the layout fault alone to decide the state.
             set_u8(p, tail_offset + 5, 0x77);
         },
         H::none, T::lsn_copy, L::slot_count, S::tail_torn, false},
        {"256 slots", [](data_page& p) { set_u16(p, o_slot_count, 256); }, H::none, T::none, L::slot_count,
         S::layout_bad},
        {"255 slots, all free, is an empty page",
         [](data_page& p) {
             // The loop starts at slot 0, so it also frees the three slots that held rows. One
             // occupied slot left over would make the page sound instead of empty.
             for (std::uint32_t s = 0; s < max_slot_count; ++s) p.set_slot(s, slot_free);
         },
         H::none, T::none, L::none, S::empty},
        {"tot_free_sp 4021", [](data_page& p) { set_u16(p, o_tot_free_sp, psize + 1); }, H::none, T::none,
         L::tot_free_sp, S::layout_bad},
        {"tot_free_sp 4020 is within the block", [](data_page& p) { set_u16(p, o_tot_free_sp, psize); }},
        {"free_blk_ptr 4020", [](data_page& p) { set_u16(p, o_free_blk_ptr, psize); }, H::none, T::none,
         L::free_blk_ptr, S::layout_bad},
        {"free_blk_ptr 4019 is within the block", [](data_page& p) { set_u16(p, o_free_blk_ptr, psize - 1); }},
        {"max_rec_sz 4019", [](data_page& p) { set_u16(p, o_max_rec_sz, max_rec_sz_limit + 1); }, H::none, T::none,
         L::max_rec_sz, S::layout_bad},
        {"max_rec_sz 4018 is within the block", [](data_page& p) { set_u16(p, o_max_rec_sz, max_rec_sz_limit); }},
        {"slot offset 4013: a record header past the block", [](data_page& p) { p.set_slot(1, 4013); }, H::none,
         T::none, L::slot_offset, S::layout_bad},
        {"slot offset 4012 is the highest allowed", [](data_page& p) { p.set_slot(1, 4012); }},
        {"slot offset inside the slot directory", [](data_page& p) { p.set_slot(2, 5); }, H::none, T::none,
         L::slot_offset, S::layout_bad},
        {"slot offset just after the directory is allowed", [](data_page& p) { p.set_slot(2, 6); }},
        {"discarded and free slots are in bounds",
         [](data_page& p) {
             // Slot 2 keeps its row, so the page stays sound; the case after the next frees that
             // slot too and expects an empty page.
             p.set_slot(0, slot_discarded);
             p.set_slot(1, slot_free);
         }},
        {"every slot free or discarded: empty",
         [](data_page& p) {
             p.set_slot(0, slot_discarded);
             p.set_slot(1, slot_free);
             p.set_slot(2, slot_free);
         },
         H::none, T::none, L::none, S::empty},
        {"no slot at all: empty", [](data_page& p) { set_u16(p, o_slot_count, 0); }, H::none, T::none, L::none,
         S::empty},
    };
    return cases;
}

// Each case starts from a fresh page and runs the three fault checks and the combined state on the
// same bytes, so a failure shows which check parted from the expected result.
TEST(PageStateRules, EachRuleOnHandMadePages) {
    for (const auto& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        data_page pg = sound_page(c.form);
        c.change(pg);
        // Sealing again makes the tail agree with the changed bytes, so that a header or layout
        // fault is seen alone. Otherwise a change under the checksum form would also show as a
        // wrong checksum.
        if (c.reseal) pagebuild::seal(pg, c.form);
        const cbytes b(pg.bytes);
        // The expected facts are the page's place in the file, its file token and the database
        // signature; the page number in the header is held against the place given here.
        EXPECT_EQ(data_header_fault(b, {7, token, signature}), c.header);
        EXPECT_EQ(page_tail_fault(b), c.tail);
        EXPECT_EQ(data_layout_fault(b), c.layout);
        EXPECT_EQ(vekrecover::page_state_of(b, 7, token, signature), c.state);
    }
}

TEST(PageStateRules, TokenAndSignatureAreCheckedOnlyWhenKnown) {
    data_page pg = sound_page();
    set_u16(pg, o_filetoken, token + 1);
    set_u32(pg, o_signature, signature + 1);
    // Sealed again so that the tail is in order and the states below depend on the token and
    // signature alone.
    pagebuild::seal(pg, pagebuild::tail_form::lsn);
    const cbytes b(pg.bytes);
    // Both fields are wrong for this file, yet with neither expected value given there is nothing
    // to compare them with.
    EXPECT_EQ(data_header_fault(b, {7, std::nullopt, std::nullopt}), header_fault::none);
    EXPECT_EQ(data_header_fault(b, {7, token + 1, std::nullopt}), header_fault::none);
    // The token now matches, so the check goes on to the signature, where the page's 4243 meets
    // the expected 4242.
    EXPECT_EQ(data_header_fault(b, {7, token + 1, signature}), header_fault::signature);
    EXPECT_EQ(vekrecover::page_state_of(b, 7, std::nullopt), page_state::sound);
}

TEST(PageStateRules, ControlPagesAreThoseOfPage0AndEvery500th) {
    // 4294967000 is the highest multiple of 500 that fits in 32 bits, since the next, 4294967500,
    // is above 4294967295. The cast to the header's 32-bit page number therefore loses nothing.
    for (std::uint64_t n : {0ull, 500ull, 1000ull, 4294967000ull}) {
        data_page pg({std::uint32_t(n), token, ft_data, some_lsn}, pagebuild::free_space::counted);
        pg.add(pagebuild::fscr_record());
        pagebuild::seal(pg, pagebuild::tail_form::lsn);
        EXPECT_EQ(vekrecover::page_state_of(pg.bytes, n, token), page_state::control) << n;
    }
    // A control page without records is still a control page; a page next to
    // one is not.
    data_page bare({500, token, ft_data, some_lsn}, pagebuild::free_space::counted);
    // Being a control page goes before being empty: the same bare page at 501 below comes out
    // empty.
    EXPECT_EQ(vekrecover::page_state_of(bare.bytes, 500, token), page_state::control);
    data_page next({501, token, ft_data, some_lsn}, pagebuild::free_space::counted);
    EXPECT_EQ(vekrecover::page_state_of(next.bytes, 501, token), page_state::empty);
    EXPECT_FALSE(is_control_page(499));
    EXPECT_FALSE(is_control_page(501));
}

TEST(PageStateRules, RowsAreHomeSlotsOfRowsAndPointers) {
    // Page 9 is an ordinary page, so none of its slots is set aside and the record types alone
    // decide what counts.
    data_page pg({9, token, ft_data, some_lsn}, pagebuild::free_space::counted);
    pg.add(pagebuild::data_record(0, pagebuild::le32(1)));                                // a row
    pg.add(pagebuild::pointer_record(20, 3));                                             // a moved row
    pg.add(pagebuild::data_record(0, pagebuild::le32(2), {}, rt_overflow));               // a moved row's record
    pg.add(pagebuild::tdesc_record(0, {{ct_integer, 4}}));                                // a description
    pg.add(pagebuild::record(rt_control, pagebuild::le32(0)));                            // not a row
    pg.set_slot(pg.slot_count(), slot_free);                                              // a deleted row
    pg.set_slot(pg.slot_count(), slot_discarded);                                         // a lost row
    // The data record and the pointer count. The overflow record does not, because its row is
    // already counted at the pointer; counting both would give a moved row twice.
    EXPECT_EQ(rows_at_home(pg.bytes, 9), 2u);

    // Page 0's first four slots and slot 0 of page 500 hold control and
    // catalog records whatever their type says.
    data_page p0({0, token, ft_data, some_lsn}, pagebuild::free_space::counted);
    // The five records are alike, so the three counts below differ only through the slots set
    // aside: 5 - 4 = 1 on page 0, 5 - 1 = 4 on page 500, and all 5 on page 1.
    for (int i = 0; i < 5; ++i) p0.add(pagebuild::data_record(0, pagebuild::le32(std::uint32_t(i))));
    EXPECT_EQ(rows_at_home(p0.bytes, 0), 1u);
    // The page number passed in decides which slots are set aside, not the one in the header,
    // which still says 0.
    EXPECT_EQ(rows_at_home(p0.bytes, 500), 4u);
    EXPECT_EQ(rows_at_home(p0.bytes, 1), 5u);
}

// --- the generator's damage kinds ----------------------------------------------

struct kind_case {
    std::vector<std::string> damage;  // -D arguments
    // A page missing from this map is expected to be sound, or control by its place, so damage
    // that spills onto a neighbour fails the test.
    std::map<std::uint64_t, page_state> pages;  // pages that are not sound (control pages aside)
    // With several kinds at once, one of the faults is named here, and the survey may report
    // others beside it.
    std::string fault;                // the fault the survey names ("" for none)
    // Further vekgen options. A case that sets them also makes the survey expect signature 777, so
    // they have to include "-S", "777".
    std::vector<std::string> extra = {};
};

// The page vekgen damages by default is page 1.
const std::vector<kind_case>& kind_cases() {
    using S = page_state;
    static const std::vector<kind_case> cases = {
        {{"lsn"}, {{1, S::tail_torn}}, "tail: tail copy of the log sequence number differs"},
        {{"checksum"}, {{1, S::tail_torn}}, "tail: checksum wrong"},
        {{"ckflag"}, {{1, S::tail_torn}}, "tail: checksum marked invalid (flag 0x04)"},
        {{"zero:3"}, {{3, S::header_wrong}}, "header: begoff not 50"},
        {{"begoff"}, {{1, S::header_wrong}}, "header: begoff not 50"},
        {{"datlen"}, {{1, S::header_wrong}}, "header: datlen not 4040"},
        {{"revnum"}, {{1, S::header_wrong}}, "header: revision number not 0x0100 or 0xD100"},
        {{"pagenum"}, {{1, S::header_wrong}}, "header: page number not the page's place"},
        {{"cluster:4"}, {{4, S::header_wrong}, {5, S::header_wrong}}, "header: page number not the page's place"},
        {{"token"}, {{1, S::header_wrong}}, "header: file token not the name's"},
        {{"filetype"}, {{1, S::header_wrong}}, "header: file type not a data file's"},
        {{"signature"}, {{1, S::header_wrong}}, "header: signature not the database's", {"-S", "777"}},
        {{"slotcount"}, {{1, S::layout_bad}}, "layout: slot count above 255"},
        {{"freesp"}, {{1, S::layout_bad}}, "layout: tot_free_sp above 4020"},
        {{"freeptr"}, {{1, S::layout_bad}}, "layout: free_blk_ptr above 4019"},
        {{"maxrec"}, {{1, S::layout_bad}}, "layout: max_rec_sz above 4018"},
        {{"slotoff:1,2"}, {{1, S::layout_bad}}, "layout: slot offset outside the block"},
        // A page never written holds no record.
        {{"uninit:2"}, {{2, S::empty}}, ""},
        // Damage inside records, and free space figures that are within the
        // block, are for the verifier: the page itself is sound.
        {{"reclen"}, {}, ""},
        {{"rectype"}, {}, ""},
        {{"overlap"}, {}, ""},
        {{"freecount"}, {}, ""},
        {{"row-date:30"}, {}, ""},
        // Several at once, each on its page.
        {{"lsn:2", "begoff:3", "freesp:4", "checksum:5"},
         {{2, S::tail_torn}, {3, S::header_wrong}, {4, S::layout_bad}, {5, S::tail_torn}},
         "header: begoff not 50"},
    };
    return cases;
}

// Runs vekgen for each case into a directory of its own, surveys the data file it made, and
// compares the state of each page with the case's map.
TEST(PageStateRules, GeneratorDamageGivesTheStateOfItsKind) {
    for (const auto& c : kind_cases()) {
        std::string label;
        for (const auto& d : c.damage) label += d + " ";
        SCOPED_TRACE(label);
        vektest::scratch_dir dir;
        std::vector<std::string> args = {"-n", "600", "-T", "mixed", "-m", "5"};
        for (const auto& e : c.extra) args.push_back(e);
        for (const auto& d : c.damage) {
            args.push_back("-D");
            args.push_back(d);
        }
        // The directory goes last, after all the options.
        args.push_back(dir.path());
        const auto g = vektest::run(vektest::program("vekgen"), args);
        ASSERT_EQ(g.status, 0) << g.err;

        vekrecover::survey_request req;
        // The token expected for SQL00001.DAT is the number in its name.
        req.token = 1;
        // The signature is passed only for the case that sets one; the other tables are surveyed
        // without a signature to compare.
        if (!c.extra.empty()) req.signature = 777;
        const auto s = vekrecover::survey_data_file(dir.file("SQL00001.DAT"), req);
        ASSERT_TRUE(s.opened) << s.error;
        // The cases damage pages up to 5. The loop below visits just the pages the survey
        // returned, so a table that came out too short would skip a damaged page without failing.
        ASSERT_GT(s.states.size(), 6u);
        for (std::size_t n = 0; n < s.states.size(); ++n) {
            auto it = c.pages.find(n);
            // The case's own entry wins, then the control pages by their number, and what is left
            // must be sound.
            const page_state want =
                it != c.pages.end() ? it->second : is_control_page(n) ? page_state::control : page_state::sound;
            EXPECT_EQ(s.states[n], want) << "page " << n;
        }
        if (!c.fault.empty()) {
            EXPECT_EQ(s.faults.count(c.fault), 1u);
        }
        // Damage that leaves the pages sound, such as a wrong record length, must not put any
        // fault into the survey either.
        if (c.pages.empty()) {
            EXPECT_TRUE(s.faults.empty());
        }
    }
}

}  // namespace
