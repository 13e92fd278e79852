// SPDX-License-Identifier: Apache-2.0
// One fault on one page of a small file: the report (byte for byte), the exit
// status, the page as it is on disk afterwards and the damaged-page list.
#include <functional>

#include "scan/scan_test_util.hpp"

using namespace scanfix;

namespace {

using page_fn = std::function<void(vek::page&)>;
// The expected page on disk, from the clean page and the damaged one.
using expect_fn = std::function<vek::page(const vek::page& clean, const vek::page& damaged)>;

// One row of the table: damage is applied to the chosen page of a clean file, the scan runs with
// req, and the test compares the report, the status and the page that expect builds from the clean
// and the damaged copy. The messages stand in the order in which the report must print them.
struct fault_case {
    const char* name;
    std::uint32_t page;
    page_fn damage;
    std::vector<std::string> messages;
    int status;
    expect_fn expect;
    // Request flag handed to the scan. The cases below use 1 to require a meta index, 2 to keep
    // valid records and 8 to expect the other revision number.
    const char* req = "0";
    // Must be larger than page. The case pointer_beyond_last_page relies on the 5: page 5 is the
    // first one past the end.
    std::uint32_t pages = 5;  // size of the file
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

const expect_fn restored = [](const vek::page& clean, const vek::page&) { return clean; };
// Page 0 after it was emptied: its free space record rebuilt, the given
// figures, the given catalog slots discarded.
vek::page page0_rebuilt(vek::page e, std::uint16_t tot, std::uint16_t blk, std::vector<std::uint32_t> discarded) {
    // The callers' figures follow from the records kept. With the table directory at 2908 as the
    // lowest record, three two-byte slots leave 2908 - 6 = 2902 bytes and the free pointer is
    // 2907; with the 32-byte description kept at 2876, they are 2876 - 8 = 2868 and 2875.
    e = emptied(e, 4);
    set_u16(e, o_tot_free_sp, tot);
    set_u16(e, o_free_blk_ptr, blk);
    // Entry 0 stands for page 0 itself and is 2902 in each case, even where the total in the page
    // header is another figure; the other 499 entries go to 4020, the highest value allowed.
    for (int i = 0; i < 500; ++i) set_u16(e, rec_at(2984) + 4 + 2 * i, i == 0 ? 2902 : 4020);
    for (auto s : discarded) set_slot(e, s, vek::slot_discarded);
    return e;
}

// A free space control record page after it was emptied.
vek::page fscr_page_rebuilt(vek::page e) {
    e = emptied(e, 1);
    // The control record at 3016 is all that is left, and its one slot takes two bytes: 3016 - 2 =
    // 3014 bytes free, with the free pointer just below the record at 3015.
    set_u16(e, o_tot_free_sp, 3014);
    set_u16(e, o_free_blk_ptr, 3015);
    for (int i = 0; i < 500; ++i) set_u16(e, rec_at(3016) + 4 + 2 * i, i == 0 ? 3014 : 4020);
    return e;
}

// Changes one byte of the log sequence number's copy in the tail, so that it no longer equals the
// one in the page header.
void damage_tail(vek::page& p) { set_u8(p, 4093, 0x5A); }

const expect_fn emptied_page = [](const vek::page&, const vek::page& d) { return emptied(d); };

// Page 3 has three user records, without page 0's control records, page 1's pointer record or a
// free space control record.
constexpr std::uint32_t mid = 3;  // an ordinary data page

// Puts a checksum in the tail in place of the log sequence number's copy. The tail is set to
// 0xFFFF and zero before the sum is taken, so the result does not depend on what stood there; the
// wrong value differs in the lowest bit and so can't match by chance.
void put_checksum_tail(vek::page& pg, bool correct) {
    set_u16(pg, 4090, 0xFFFF);
    set_u32(pg, 4092, 0);
    const std::uint16_t x = vek::page_checksum(pg.bytes);
    set_u32(pg, 4092, correct ? x : std::uint32_t(x ^ 1));
}

// Built at the first call. The rows copy restored and emptied_page, so those must stay defined
// above in this file, where they are initialized before the suite is instantiated.
const std::vector<fault_case>& cases() {
    static const std::vector<fault_case> all = {
        // Page header fields: reported and corrected, nothing else changes.
        {"file_token", mid, [](vek::page& p) { set_u16(p, o_filetoken, 7); },
         {"\nBPS Header File Token incorrect"}, 2, restored},
        {"begoff", mid, [](vek::page& p) { set_u16(p, o_begoff, 52); }, {"\nBPS Header BEGOFF incorrect"}, 2, restored},
        {"datlen", mid, [](vek::page& p) { set_u16(p, o_datlen, 4000); }, {"\nBPS Header PAGELEN incorrect"}, 2,
         restored},
        {"revision", mid, [](vek::page& p) { set_u16(p, o_revnum, 0x0200); },
         {"\nBPS Header Revision Number incorrect"}, 2, restored},
        {"file_type", mid, [](vek::page& p) { set_u8(p, o_filetype, 1); }, {"\nBPS Header File Type incorrect"}, 2,
         restored},
        {"checksum_flag", mid, [](vek::page& p) { set_u8(p, o_flag, 0x04); },
         {"\nBPS Header Invalid Checksum Flag incorrect"}, 2, restored},
        {"signature_with_flag", mid,
         [](vek::page& p) {
             // Flag 0x02 is valid by itself and stays set in the expected page; the signature 99
             // is the one fault.
             set_u8(p, o_flag, 0x02);
             set_u32(p, o_signature, 99);
         },
         {"\nBPS Header File Database Signature incorrect"}, 2,
         [](const vek::page& c, const vek::page&) {
             vek::page e = c;
             set_u8(e, o_flag, 0x02);
             return e;
         }},
        {"all_header_fields_one_dump", mid,
         [](vek::page& p) {
             set_u16(p, o_revnum, 0x0200);
             set_u16(p, o_filetoken, 9);
             set_u8(p, o_filetype, 0x80);
         },
         {"\nBPS Header Revision Number incorrect", "\nBPS Header File Token incorrect",
          "\nBPS Header File Type incorrect"},
         2, restored},
        // Tail faults and never-written pages: repaired by emptying.
        {"lsn_mismatch", mid, [](vek::page& p) { set_u8(p, 4095, 0x77); }, {"\nBPS LSN Mismatch"}, 4, emptied_page},
        {"uninitialized", mid, [](vek::page& p) { set_lsn(p, vek::lsn_zero); }, {"\nPotential Uninitialized Page"}, 4,
         emptied_page},
        {"wrong_checksum", mid, [](vek::page& p) { put_checksum_tail(p, false); },
         {"\nBPS Tail incorrect Checksum value"}, 4, emptied_page},
        {"checksum_over_corrected_header", mid,
         [](vek::page& p) {
             // The checksum is right for the corrected page, wrong for the page as read.
             set_u8(p, o_flag, 0x02);
             // Taken while the flag is 0x02 and the signature still clean; the next two lines then
             // spoil both. Once the scan has put them back the sum fits again, so no tail message
             // is expected and the status is 2, not 4.
             put_checksum_tail(p, true);
             set_u8(p, o_flag, 0x06);
             set_u32(p, o_signature, 5);
         },
         {"\nBPS Header File Database Signature incorrect", "\nBPS Header Invalid Checksum Flag incorrect"}, 2,
         [](const vek::page&, const vek::page& d) {
             vek::page e = d;
             set_u8(e, o_flag, 0x02);
             set_u32(e, o_signature, 0);
             return e;
         }},
        {"zero_page", mid, [](vek::page& p) { p = vek::page{}; },
         {"\nBPS Header Page Number incorrect", "\nBPS Header BEGOFF incorrect", "\nBPS Header PAGELEN incorrect",
          "\nBPS Header Revision Number incorrect", "\nBPS Header File Token incorrect"},
         4,
         [](const vek::page&, const vek::page&) {
             // The header is corrected first, then the page is emptied. Offset 50 plus length 4040
             // leaves 6 of the 4096 bytes for the tail. The file type is neither reported nor set,
             // since zero is already right.
             vek::page e;
             set_u16(e, o_begoff, 50);
             set_u16(e, o_datlen, 4040);
             set_u16(e, o_revnum, 0x0100);
             set_u32(e, o_pagenumber, mid);
             set_u16(e, o_filetoken, 1);
             return emptied(e);
         }},
        // Data page header and slot directory.
        {"max_record_size", mid, [](vek::page& p) { set_u16(p, o_max_rec_sz, 5000); },
         {"\nDMS Header max record size too high"}, 2,
         [](const vek::page& c, const vek::page&) {
             // The field is set to 0 and not back to the clean page's figure, and the page keeps
             // its records.
             vek::page e = c;
             set_u16(e, o_max_rec_sz, 0);
             return e;
         }},
        {"slot_count", mid, [](vek::page& p) { set_u16(p, o_slot_count, 300); }, {"\nDMS Header slot count too high "},
         4, emptied_page},
        {"free_space", mid, [](vek::page& p) { set_u16(p, o_tot_free_sp, 4021); },
         {"\nDMS Header free space too high "}, 4, emptied_page},
        {"free_offset_and_free_space", mid,
         [](vek::page& p) {
             set_u16(p, o_tot_free_sp, 5000);
             set_u16(p, o_free_blk_ptr, 4020);
         },
         {"\nDMS Header free space too high ", "\nDMS Header free space offset too high "}, 4, emptied_page},
        {"slot_inside_directory", mid, [](vek::page& p) { set_slot(p, 1, 4); }, {"\nRecord Offset out of Range"}, 4,
         emptied_page},
        {"slot_past_record_space", mid, [](vek::page& p) { set_slot(p, 2, 4013); }, {"\nRecord Offset out of Range"}, 4,
         emptied_page},
        // Records.
        {"control_record_outside_its_slots", mid, [](vek::page& p) { set_u8(p, rec_at(slot(p, 1)), 1); },
         {"\nRecord Type is invalid -- (a)"}, 4, emptied_page},
        {"pointer_beyond_last_page", 1, [](vek::page& p) { set_u32(p, rec_at(slot(p, 3)) + 4, vek::make_rid(5, 0)); },
         {"\nRecord Type is invalid -- (b)"}, 4, emptied_page},
        {"record_length", mid, [](vek::page& p) { set_u16(p, rec_at(slot(p, 0)) + 2, 4021); },
         {"\nRecord Length is invalid"}, 4, emptied_page},
        {"overlapping_records", mid, [](vek::page& p) { set_slot(p, 1, slot(p, 0)); },
         {"\nRecords are overlapping one another "}, 4, emptied_page},
        // Keeping the valid rows (request flag 2): the overlapping pair is
        // discarded, the rest stays; the overlap is reported again by the repair.
        {"keep_records_overlap", mid, [](vek::page& p) { set_slot(p, 2, slot(p, 1)); },
         {"\nRecords are overlapping one another ", "\nRecords are overlapping one another "}, 4,
         [](const vek::page&, const vek::page& d) {
             // Slots 1 and 2 share an offset and both are discarded, while slot 0 stays in use.
             vek::page e = d;
             set_lsn(e, vek::lsn_salvaged);
             set_slot(e, 1, vek::slot_discarded);
             set_slot(e, 2, vek::slot_discarded);
             // A salvaged page offers no space: the total and the largest record are 0, and the
             // free pointer is the last byte of the slot directory, 3 slots of 2 bytes less 1 = 5.
             set_u16(e, o_tot_free_sp, 0);
             set_u16(e, o_free_blk_ptr, 5);
             set_u16(e, o_max_rec_sz, 0);
             return e;
         },
         "2"},
        {"keep_records_directory_cuts", mid,
         [](vek::page& p) {
             // Slot 2 at 5000 is out of range, and the directory is cut there: the count becomes
             // 2, so slot 3 goes too, although its offset 30 lies past the 8 directory bytes.
             set_u16(p, o_slot_count, 4);
             set_slot(p, 0, 10);
             set_slot(p, 1, 20);
             set_slot(p, 2, 5000);
             set_slot(p, 3, 30);
         },
         {"\nRecord Offset out of Range"}, 4,
         [](const vek::page&, const vek::page& d) {
             vek::page e = d;
             set_lsn(e, vek::lsn_salvaged);
             set_u16(e, o_slot_count, 2);
             set_u16(e, o_tot_free_sp, 0);
             set_u16(e, o_free_blk_ptr, 3);
             set_u16(e, o_max_rec_sz, 0);
             return e;
         },
         "2"},
        {"keep_records_bad_record_discarded", mid, [](vek::page& p) { set_u16(p, rec_at(slot(p, 1)) + 2, 4021); },
         {"\nRecord Length is invalid", "\nRecord Length is invalid"}, 4,
         [](const vek::page&, const vek::page& d) {
             // Only slot 1, whose record claims 4021 bytes, is lost. The message is expected
             // twice, once from the check and once from the repair.
             vek::page e = d;
             set_lsn(e, vek::lsn_salvaged);
             set_slot(e, 1, vek::slot_discarded);
             set_u16(e, o_tot_free_sp, 0);
             set_u16(e, o_free_blk_ptr, 5);
             set_u16(e, o_max_rec_sz, 0);
             return e;
         },
         "2"},
        {"keep_records_but_uninitialized_is_emptied", mid, [](vek::page& p) { set_lsn(p, vek::lsn_zero); },
         {"\nPotential Uninitialized Page"}, 4, emptied_page, "2"},
        // Page 0: its control records. Only the first fault of a record is reported.
        {"header_record_type_and_count", 0,
         [](vek::page& p) {
             // The type is fault (b) and the count, 9 in a file of 5 pages, would be (d). Only (b)
             // is printed, yet both fields must be right on disk.
             set_u8(p, rec_at(3988), 0);
             set_u32(p, rec_at(3988) + 4, 9);
         },
         {"\nDMS Data File Header Control Record incorrect -- (b)"}, 2, restored},
        {"header_record_page_count", 0, [](vek::page& p) { set_u32(p, rec_at(3988) + 4, 2); },
         {"\nDMS Data File Header Control Record incorrect -- (d)"}, 2, restored},
        {"header_record_slot", 0, [](vek::page& p) { set_slot(p, 0, 3900); },
         {"\nDMS Data File Header Control Record incorrect -- (a)"}, 2, restored},
        {"header_record_length", 0, [](vek::page& p) { set_u16(p, rec_at(3988) + 2, 30); },
         {"\nDMS Data File Header Control Record incorrect -- (c)"}, 2, restored},
        {"directory_record_type", 0, [](vek::page& p) { set_u8(p, rec_at(2908), 1); },
         {"\nDMS Table Directory Record incorrect -- (b) "}, 2, restored},
        {"directory_length", 0, [](vek::page& p) { set_u16(p, rec_at(2908) + 2, 70); },
         {"\nDMS Table Directory Record incorrect -- (c) "}, 2, restored},
        {"directory_body_type", 0, [](vek::page& p) { set_u8(p, rec_at(2908) + 4, 3); },
         {"\nDMS Table Directory Record incorrect -- (d) "}, 2, restored},
        {"directory_table_count", 0, [](vek::page& p) { set_u8(p, rec_at(2908) + 5, 2); },
         {"\nDMS Table Directory Record incorrect -- (e) "}, 2, restored},
        {"directory_metaflg_invalid", 0,
         [](vek::page& p) {
             // Flag 2 is invalid, and the index 7 set with it has no message of its own; both must
             // be back at their clean values.
             set_u16(p, rec_at(2908) + 6, 2);
             set_u32(p, rec_at(2908) + 8, 7);
         },
         {"\nDMS Table Directory Record incorrect -- (g) "}, 2, restored},
        {"directory_meta_index_required", 0, [](vek::page&) {}, {"\nDMS Table Directory Record incorrect -- (f) "}, 2,
         [](const vek::page& c, const vek::page&) {
             // Nothing is damaged: with request flag 1 the clean page's lack of a meta index is
             // itself the fault, and the scan sets the flag field to 1.
             vek::page e = c;
             set_u16(e, rec_at(2908) + 6, 1);
             return e;
         },
         "1"},
        {"directory_recid0", 0, [](vek::page& p) { set_u32(p, rec_at(2908) + 12, 0x04000000); },
         {"\nDMS Table Directory Record incorrect -- (h) "}, 2, restored},
        {"directory_other_recids", 0,
         [](vek::page& p) {
             // Record ids start 12 bytes into the record, 4 bytes each, so these are entries 5 and
             // 9. Two bad entries give one message and both are corrected.
             set_u32(p, rec_at(2908) + 12 + 4 * 5, 0);
             set_u32(p, rec_at(2908) + 12 + 4 * 9, 1);
         },
         {"\nDMS Table Directory Record incorrect -- (i) "}, 2, restored},
        {"free_space_record_entry", 0,
         [](vek::page& p) {
             set_u16(p, rec_at(2984) + 4 + 2 * 7, 5000);
             set_u16(p, rec_at(2984) + 4 + 2 * 8, 4021);
         },
         {"\nDMS Free Space Control Record incorrect -- (e)"}, 2,
         [](const vek::page& c, const vek::page&) {
             // Both entries are cut to the limit of 4020, which 4021 passes by one, and not put
             // back to the 3894 that the clean page holds.
             vek::page e = c;
             set_u16(e, rec_at(2984) + 4 + 2 * 7, 4020);
             set_u16(e, rec_at(2984) + 4 + 2 * 8, 4020);
             return e;
         }},
        {"free_space_record_slot_and_type", 0,
         [](vek::page& p) {
             // The type byte is spoiled at the record's true place, 2984, not at the slot's false
             // one. Only the slot fault (a) is printed, and both are corrected.
             set_slot(p, 1, 2990);
             set_u8(p, rec_at(2984), 0);
         },
         {"\nDMS Free Space Control Record incorrect -- (a)"}, 2, restored},
        {"free_space_record_length", 0, [](vek::page& p) { set_u16(p, rec_at(2984) + 2, 1000); },
         {"\nDMS Free Space Control Record incorrect -- (d)"}, 2, restored},
        // Page 0 faults that call for its repair; the repair recomputes the
        // free space figures from the records it keeps.
        {"description_pointer_beyond_last_page", 0,
         [](vek::page& p) {
             // Turns the description into a pointer record. Length 8 is right for that type, so
             // the fault left to report is the target, page 7 in a file of 5 pages.
             set_u8(p, rec_at(p0_tdesc_offset), 2);
             set_u16(p, rec_at(p0_tdesc_offset) + 2, 8);
             set_u32(p, rec_at(p0_tdesc_offset) + 4, vek::make_rid(7, 0));
         },
         {"\nDMS Table Description Record incorrect -- (e)", "\nDMS Table Description Record incorrect -- (e)"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {3}); }},
        {"description_is_control_record", 0, [](vek::page& p) { set_u8(p, rec_at(p0_tdesc_offset), 1); },
         {"\nDMS Table Description Record incorrect -- (f)", "\nDMS Table Description Record incorrect -- (f)"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {3}); }},
        {"description_pointer_length", 0,
         [](vek::page& p) {
             set_u8(p, rec_at(p0_tdesc_offset), 2);
             set_u16(p, rec_at(p0_tdesc_offset) + 2, 12);
         },
         {"\nDMS Table Description Record incorrect -- (d)", "\nDMS Table Description Record incorrect -- (d)"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {3}); }},
        {"description_offset", 0, [](vek::page& p) { set_slot(p, 3, 2970); },
         {"\nDMS Table Description Record incorrect -- (a)", "\nDMS Table Description Record incorrect -- (a)"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {3}); }},
        {"directory_position", 0, [](vek::page& p) { set_slot(p, 2, 3000); },
         {"\nDMS Table Directory Record incorrect -- (a) ", "\nDMS Table Directory Record incorrect -- (a) "}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2980 - 34, 2875, {2}); }},
        // A description that leaves no room for its slot entry is too long:
        // the free space figure must not wrap below zero.
        {"description_longer_than_free_space", 0,
         [](vek::page& p) {
             // Without the description page 0 has 2902 bytes free. 2901 would fit by itself, but
             // with its 2-byte slot the need is 2903, one more than there is.
             set_u16(p, rec_at(p0_tdesc_offset) + 2, 2901);
             // The tail fault is what calls for the repair here, and the description's message is
             // expected once, not twice as in the cases above.
             set_u8(p, 4091, 0x99);
         },
         {"\nBPS LSN Mismatch", "\nDMS Table Description Record incorrect -- (b)"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {3}); }},
        {"page0_damaged_tail", 0, [](vek::page& p) { set_u8(p, 4091, 0x99); }, {"\nBPS LSN Mismatch"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2980 - 78 - 34, 2875, {}); }},
        {"page0_without_description_emptied", 0,
         [](vek::page& p) {
             set_slot(p, 3, vek::slot_free);
             set_u8(p, 4091, 0x99);
         },
         {"\nBPS LSN Mismatch"}, 4, [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2902, 2907, {}); }},
        {"page0_six_slots_emptied", 0,
         [](vek::page& p) {
             // Slots 4 and 5 are beyond the four that page 0 keeps. The expected free space, 2980
             // - 78 - 34 = 2868, is the same as for a page with four slots.
             set_u16(p, o_slot_count, 6);
             set_slot(p, 4, vek::slot_free);
             set_slot(p, 5, 1000);
             set_u8(p, 4091, 0x99);
         },
         {"\nBPS LSN Mismatch"}, 4,
         [](const vek::page&, const vek::page& d) { return page0_rebuilt(d, 2980 - 78 - 34, 2875, {}); }},
        {"page0_damaged_tail_keep_records", 0, [](vek::page& p) { set_u8(p, 4091, 0x99); }, {"\nBPS LSN Mismatch"}, 4,
         [](const vek::page&, const vek::page& d) {
             // Keeping records leaves page 0's four slots and its control records alone; the free
             // pointer is 4 slots of 2 bytes less 1 = 7.
             vek::page e = d;
             set_lsn(e, vek::lsn_salvaged);
             set_u16(e, o_tot_free_sp, 0);
             set_u16(e, o_free_blk_ptr, 7);
             set_u16(e, o_max_rec_sz, 0);
             return e;
         },
         "2"},
        // Pages that carry a free space control record in slot 0.
        {"fscr_page_entry", 500, [](vek::page& p) { set_u16(p, rec_at(3016) + 4 + 2 * 3, 5000); },
         {"\nDMS Free Space Control Record incorrect -- (e)"}, 2,
         [](const vek::page& c, const vek::page&) {
             vek::page e = c;
             set_u16(e, rec_at(3016) + 4 + 2 * 3, 4020);
             return e;
         },
         "0", 501},
        {"fscr_page_slot", 500, [](vek::page& p) { set_slot(p, 0, 3000); },
         {"\nDMS Free Space Control Record incorrect -- (b)"}, 2, restored, "0", 501},
        {"fscr_page_type", 500, [](vek::page& p) { set_u8(p, rec_at(3016), 0); },
         {"\nDMS Free Space Control Record incorrect -- (c)"}, 2, restored, "0", 501},
        {"control_record_before_fscr_page", 499, [](vek::page& p) { set_u8(p, rec_at(slot(p, 0)), 1); },
         {"\nRecord Type is invalid -- (a)"}, 4, emptied_page, "0", 501},
        {"fscr_page_emptied", 500, damage_tail,
         {"\nBPS LSN Mismatch"}, 4,
         [](const vek::page&, const vek::page& d) { return fscr_page_rebuilt(d); }, "0", 501},
        {"fscr_page_without_slots_emptied", 500,
         [](vek::page& p) {
             // With a slot count of 0 the directory no longer leads to the control record, yet the
             // same rebuilt page is expected as when only the tail is damaged.
             set_u16(p, o_slot_count, 0);
             damage_tail(p);
         },
         {"\nBPS LSN Mismatch"}, 4, [](const vek::page&, const vek::page& d) { return fscr_page_rebuilt(d); }, "0",
         501},
        {"alternative_revision_expected", mid, [](vek::page&) {}, {"\nBPS Header Revision Number incorrect"}, 2,
         [](const vek::page& c, const vek::page&) {
             // The page has no damage; request flag 8 makes 0xD100 the expected revision, so each
             // page of the file is reported, which the test checks in a branch of its own.
             vek::page e = c;
             set_u16(e, o_revnum, 0xD100);
             return e;
         },
         "8"},
    };
    return all;
}

class PageFault : public ScanTest, public testing::WithParamInterface<fault_case> {};

TEST_P(PageFault, IsReportedAndCorrectedOnDisk) {
    const fault_case& c = GetParam();
    datafile f = clean_file(c.pages);
    // A full copy taken before the damage, as the reference for the chosen page and for its
    // neighbours.
    const datafile clean = f;
    c.damage(f[c.page]);
    // Kept for the report, whose dump shows the page as it was read, before the corrections.
    const vek::page damaged = f[c.page];
    f.save(dat);

    auto r = scan(c.req);
    EXPECT_EQ(r.status, c.status);
    // Keyed to the exact string, so a new case must pass 8 alone to get this branch.
    const bool every_page = std::string(c.req) == "8";
    if (every_page) {
        // The revision is reported, and corrected, on every page.
        std::vector<page_report> pr;
        for (std::uint32_t n = 0; n < c.pages; ++n) pr.push_back({n, clean.pages[n], c.messages});
        EXPECT_SAME_TEXT(report(), expected_report(dat, pr));
        for (std::uint32_t n = 0; n < c.pages; ++n)
            EXPECT_EQ(bytes_of(page(n)), bytes_of(c.expect(clean.pages[n], clean.pages[n]))) << "page " << n;
        return;
    }
    EXPECT_SAME_TEXT(report(), expected_report(dat, {{c.page, damaged, c.messages}}));
    EXPECT_EQ(bytes_of(page(c.page)), bytes_of(c.expect(clean.pages[c.page], damaged)));
    for (std::uint32_t n = 0; n < c.pages; ++n) {
        if (n == c.page) continue;
        EXPECT_EQ(bytes_of(page(n)), bytes_of(clean.pages[n])) << "page " << n;
    }
    // Status 4 goes with a page that was emptied or salvaged, and the damaged-page list must then
    // name that one page; after status 2 the list must not exist.
    if (c.status == 4) {
        EXPECT_EQ(vektest::read_bytes(dep), dep_image({c.page}));
    } else {
        EXPECT_FALSE(vektest::exists(dep));
    }
}

// Pages at the edges of what is valid: no report, nothing written.
struct valid_case {
    const char* name;
    std::uint32_t page;
    page_fn change;
    std::uint32_t pages = 5;
};

void PrintTo(const valid_case& c, std::ostream* os) { *os << c.name; }

class ValidEdge : public ScanTest, public testing::WithParamInterface<valid_case> {};

TEST_P(ValidEdge, PassesUntouched) {
    const valid_case& c = GetParam();
    datafile f = clean_file(c.pages);
    c.change(f[c.page]);
    f.save(dat);
    const auto before = vektest::read_bytes(dat);
    EXPECT_EQ(scan().status, 0);
    EXPECT_FALSE(vektest::exists(rpt));
    EXPECT_EQ(vektest::read_bytes(dat), before);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ValidEdge,
    testing::Values(valid_case{"no_description_on_page0", 0, [](vek::page& p) { set_slot(p, 3, vek::slot_free); }},
                    valid_case{"record_at_highest_offset", mid,
                               [](vek::page& p) {
                                   // 4012 + 8 = 4020 is the end of the record space, so this is
                                   // the last offset for a record of 8 bytes; 4013 is a fault in
                                   // slot_past_record_space. The type and length are written
                                   // because 4012 lies inside the body of the page's first record.
                                   set_slot(p, 0, 4012);
                                   set_u8(p, rec_at(4012), 0);
                                   set_u16(p, rec_at(4012) + 2, 8);
                               }},
                    valid_case{"empty_records_share_an_offset", mid,
                               [](vek::page& p) {
                                   // Slots may share an offset where the record there has length
                                   // 0, as nothing overlaps; in overlapping_records the same
                                   // offset is a fault because the record has a length.
                                   set_u16(p, rec_at(slot(p, 0)) + 2, 0);
                                   set_slot(p, 1, slot(p, 0));
                               }},
                    valid_case{"control_record_on_page_1000", 1000, [](vek::page&) {}, 1001}),
    [](const testing::TestParamInfo<valid_case>& i) { return std::string(i.param.name); });

// Case names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, PageFault, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<fault_case>& i) { return std::string(i.param.name); });

}  // namespace
