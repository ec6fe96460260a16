#pragma once
// The exported workbook: sixteen sheets whose figures are live formulas linked across
// sheets, each stored with the engine's result so the file reads right before recalculation.
#include <array>
#include <string_view>

#include "core/json.h"
#include "core/ledger.h"
#include "workbook/workbook_model.h"

namespace cuadrix::workbook {

namespace sheet {
inline constexpr std::string_view kIngreso = "Ingreso";
inline constexpr std::string_view kEgreso = "Egreso";
inline constexpr std::string_view kDiario = "Diario";
inline constexpr std::string_view kMayor = "Esquemas de mayor";
inline constexpr std::string_view kBalanza = "Balaza de comprobación";
inline constexpr std::string_view kTarjetaPeps = "Tarjeta de almacen PEPS";
inline constexpr std::string_view kTarjetaPromedio = "Tarjet de almacen C.P.";
inline constexpr std::string_view kResultados = "Estados de resultados";
inline constexpr std::string_view kBalance = "Balance general";
inline constexpr std::string_view kConciliacion = "Conciliación Bancaria";
inline constexpr std::string_view kOperaciones = "Operaciones";
inline constexpr std::string_view kCatalogo = "Catálogo";
inline constexpr std::string_view kInventario = "Inventario";
inline constexpr std::string_view kPapeles = "Papeles fiscales";
inline constexpr std::string_view kDocumentos = "Documentos";
inline constexpr std::string_view kRevision = "Revisión Cuadrix";
}  // namespace sheet

// Tab order of the exported workbook.
inline constexpr std::array<std::string_view, 16> kSheetOrder = {
    sheet::kIngreso,     sheet::kEgreso,       sheet::kDiario,        sheet::kMayor,
    sheet::kBalanza,     sheet::kTarjetaPeps,  sheet::kTarjetaPromedio, sheet::kResultados,
    sheet::kBalance,     sheet::kConciliacion, sheet::kOperaciones,   sheet::kCatalogo,
    sheet::kInventario,  sheet::kPapeles,      sheet::kDocumentos,    sheet::kRevision,
};

namespace format {
inline constexpr std::string_view kMoney = "#,##0.00;[Red](#,##0.00)";
inline constexpr std::string_view kRate = "0.00%";
inline constexpr std::string_view kUnitCost = "#,##0.000000";
}  // namespace format

namespace colour {
inline constexpr std::string_view kDarkGreen = "103F36";
inline constexpr std::string_view kZebraGreen = "E9F1ED";
inline constexpr std::string_view kHeaderLime = "D6F2A0";
inline constexpr std::string_view kSubtitleGrey = "65766F";
inline constexpr std::string_view kWhite = "FFFFFFFF";
}  // namespace colour

// Pure apart from the creation time, read from core::clock(). Never throws on data:
// figures that do not read as numbers become non-finite numbers in the model.
Workbook buildWorkbook(const core::Json& project, const core::LedgerResult& ledger);

}  // namespace cuadrix::workbook
