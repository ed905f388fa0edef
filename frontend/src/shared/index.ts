// The shared module of both pages: commands, texts, notices, themes, decorations, formatting and
// the components. Pages import from here.
export * from "./commands";
export type * from "./records";
export * from "./texts";
export * from "./notices";
export * from "./theme";
export * from "./seasonal";
export * from "./markdown";
export * from "./util";
export { httpsOnly, useLoadedImages } from "./remoteImages";
export { useLatest, useLatestState } from "./latest";
export { Icon, Spinner } from "./components/Icon";
export { IconButton, type IconButtonProps } from "./components/IconButton";
export { Markdown } from "./components/Markdown";
export { Modal, type ModalProps } from "./components/Modal";
export { ConfirmDialog, useConfirmDialog, type ConfirmDialogProps, type OpenConfirm } from "./components/ConfirmDialog";
export { LoadingOverlay } from "./components/LoadingOverlay";
export { AlertToasts } from "./components/AlertToasts";
export { TitleBar, RootLayout } from "./components/TitleBar";
export { images } from "./images";
export { mountPage } from "./mount";
export { navigate, returnTo, routeOf, useRoute, type Route } from "./router";
