/*
 * These constants are the codes that an Issue carries in its code member. Each text is the
 * constant's own name, so a code reads the same in a record as in the source. kBlockingWarnings
 * picks seven of them that still keep a period from being closed.
 */
#pragma once
// Finding codes of the ledger build, in the order in which its checks run.
namespace cuadrix::core::finding {

// Changing a text changes the code that every finding of that check reports, and so what earlier
// records compare against.
inline constexpr const char* JURISDICTION = "JURISDICTION";
inline constexpr const char* PERIOD = "PERIOD";
inline constexpr const char* EMPTY = "EMPTY";
inline constexpr const char* OPENING_UNCONFIRMED = "OPENING_UNCONFIRMED";
inline constexpr const char* DUPLICATE_SOURCE = "DUPLICATE_SOURCE";
// This is listed in kBlockingWarnings, so a period with this finding cannot be closed.
inline constexpr const char* DOCUMENT_PENDING = "DOCUMENT_PENDING";
inline constexpr const char* DUPLICATE_ENTRY = "DUPLICATE_ENTRY";
// This is also listed in kBlockingWarnings.
inline constexpr const char* ENTRY_SOURCE_PENDING = "ENTRY_SOURCE_PENDING";
inline constexpr const char* ENTRY_PERIOD = "ENTRY_PERIOD";
inline constexpr const char* ENTRY_LINES = "ENTRY_LINES";
inline constexpr const char* ACCOUNT_UNKNOWN = "ACCOUNT_UNKNOWN";
inline constexpr const char* ENTRY_AMOUNT = "ENTRY_AMOUNT";
inline constexpr const char* ENTRY_BOTH = "ENTRY_BOTH";
inline constexpr const char* UNBALANCED = "UNBALANCED";
inline constexpr const char* INITIAL_INVENTORY = "INITIAL_INVENTORY";
inline constexpr const char* INITIAL_INVENTORY_DATE = "INITIAL_INVENTORY_DATE";
inline constexpr const char* DUPLICATE_OPERATION = "DUPLICATE_OPERATION";
// This is also listed in kBlockingWarnings.
inline constexpr const char* OPERATION_PENDING = "OPERATION_PENDING";
inline constexpr const char* REFERENCE_OPENING = "REFERENCE_OPENING";
inline constexpr const char* OPERATION_PERIOD = "OPERATION_PERIOD";
inline constexpr const char* OPERATION_AMOUNT = "OPERATION_AMOUNT";
inline constexpr const char* DUPLICATE_UUID = "DUPLICATE_UUID";
inline constexpr const char* PRODUCT_QUANTITY = "PRODUCT_QUANTITY";
inline constexpr const char* QUANTITY = "QUANTITY";
inline constexpr const char* OPERATION_INCOMPLETE = "OPERATION_INCOMPLETE";
inline constexpr const char* FINAL_INVENTORY = "FINAL_INVENTORY";
inline constexpr const char* ANALYTIC_COST = "ANALYTIC_COST";
inline constexpr const char* ASSET_INPUT = "ASSET_INPUT";
inline constexpr const char* ASSET_POLICY = "ASSET_POLICY";
inline constexpr const char* BALANCE_DIFFERENCE = "BALANCE_DIFFERENCE";
inline constexpr const char* CONTRARY_BALANCE = "CONTRARY_BALANCE";
inline constexpr const char* INVENTORY_LEDGER = "INVENTORY_LEDGER";
// This code and the three after it are all listed in kBlockingWarnings.
inline constexpr const char* BANK_STATEMENT = "BANK_STATEMENT";
inline constexpr const char* BANK_UNMATCHED = "BANK_UNMATCHED";
inline constexpr const char* BANK_DIFFERENCE = "BANK_DIFFERENCE";
inline constexpr const char* BANK_MATCH_MISMATCH = "BANK_MATCH_MISMATCH";
inline constexpr const char* NO_POSTED_ENTRIES = "NO_POSTED_ENTRIES";

// Warnings that still keep a period from being closed.
inline constexpr const char* kBlockingWarnings[] = {OPERATION_PENDING, DOCUMENT_PENDING, ENTRY_SOURCE_PENDING,
                                                    BANK_STATEMENT,    BANK_UNMATCHED,   BANK_DIFFERENCE,
                                                    BANK_MATCH_MISMATCH};

}  // namespace cuadrix::core::finding
