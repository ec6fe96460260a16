// Capture dialogs and the project settings form.
export { OperationDialog } from "./OperationDialog";
export { EntryDialog } from "./EntryDialog";
export { AccountDialog } from "./AccountDialog";
export { AssetDialog } from "./AssetDialog";
export { LotDialog } from "./LotDialog";
export { CaptureDialogs } from "./CaptureDialogs";
export { SettingsForm } from "./SettingsForm";
