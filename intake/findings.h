/*
 * Holds the finding codes as string constants whose values equal their names, grouped by the
 * reader that raises them. The CFDI reader passes these codes to makeIssue together with titles,
 * details and suggestions.
 */
#pragma once
// Finding codes raised by the import dispatcher and its readers.
namespace cuadrix::intake::finding {

// dispatcher
inline constexpr const char* DUPLICATE_FILE = "DUPLICATE_FILE";
// Each value equals its identifier, so a stored code maps straight back to its constant.
inline constexpr const char* TEXT_CONFIRM = "TEXT_CONFIRM";
inline constexpr const char* UNSUPPORTED_FILE = "UNSUPPORTED_FILE";

// CFDI reader
inline constexpr const char* XML_INVALID = "XML_INVALID";
inline constexpr const char* XML_NOT_CFDI = "XML_NOT_CFDI";
inline constexpr const char* CFDI_VERSION = "CFDI_VERSION";
inline constexpr const char* DUPLICATE_UUID = "DUPLICATE_UUID";
// The CFDI reader raises this one with "error" severity and stops without proposing any operation.
inline constexpr const char* CFDI_CURRENCY = "CFDI_CURRENCY";
inline constexpr const char* REP_VERSION = "REP_VERSION";
// Raised with "error" severity for each related document of a payment that is not entirely in MXN.
inline constexpr const char* REP_CURRENCY = "REP_CURRENCY";
// Raised when a payment has no matching invoice operation or no parsable paid amount.
inline constexpr const char* REP_INVOICE_MISSING = "REP_INVOICE_MISSING";
inline constexpr const char* REP_CONFIRM = "REP_CONFIRM";
inline constexpr const char* CFDI_TYPE = "CFDI_TYPE";
// Raised with "error" severity when SubTotal is absent or does not parse.
inline constexpr const char* CFDI_SUBTOTAL = "CFDI_SUBTOTAL";
// Covers several VAT rates, non-VAT transfers, withholdings, or a VAT total more than 0.02 away
// from base times rate.
inline constexpr const char* CFDI_TAX_SPLIT = "CFDI_TAX_SPLIT";
inline constexpr const char* CFDI_RFC_MATCH = "CFDI_RFC_MATCH";
inline constexpr const char* CFDI_CONFIRM = "CFDI_CONFIRM";

// bank statement reader
inline constexpr const char* CSV_EMPTY = "CSV_EMPTY";
inline constexpr const char* CSV_MAPPING = "CSV_MAPPING";
inline constexpr const char* CSV_ROWS_PENDING = "CSV_ROWS_PENDING";
inline constexpr const char* BANK_RECONCILIATION = "BANK_RECONCILIATION";
inline constexpr const char* BANK_BALANCE_SIGN = "BANK_BALANCE_SIGN";
inline constexpr const char* BANK_SIGN_CONVENTION = "BANK_SIGN_CONVENTION";

// PDF text
inline constexpr const char* PDF_CONFIRM = "PDF_CONFIRM";
inline constexpr const char* PDF_READ = "PDF_READ";

// text recognised in pictures
inline constexpr const char* OCR_CONFIRM = "OCR_CONFIRM";
inline constexpr const char* OCR_PENDING = "OCR_PENDING";

// spreadsheet import; diagnosis findings of the practice reviewer are prefixed with XLSX_
inline constexpr const char* XLSX_PREFIX = "XLSX_";
// Like the other codes in this group, its value does not start with XLSX_.
inline constexpr const char* OPERATION_REVISION = "OPERATION_REVISION";
inline constexpr const char* WORKBOOK_DATE = "WORKBOOK_DATE";
inline constexpr const char* SOURCE_ROWS_PENDING = "SOURCE_ROWS_PENDING";
inline constexpr const char* WORKBOOK_MAPPING = "WORKBOOK_MAPPING";

}  // namespace cuadrix::intake::finding
