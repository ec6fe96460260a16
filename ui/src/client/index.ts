export { isDesktop, desktopBridge } from "./bridge";
export type { CuadrixBridge } from "./bridge";
export { engine, EngineUnavailable, kEngineUnreachable, kEngineBadReply } from "./engine";
export { invokeHost, kDesktopOnly } from "./host";
