// The sign-in and registration dialog of one server's card, with the server's announcements on top.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact";
import { useLayoutEffect, useState } from "preact/hooks";
import { errorText, IconButton, invoke, isValidEmail, isValidPassword, isValidUsername, Markdown, Modal, openExternal, privacyUrl, t, useLoadedImages, type FlatServer } from "../../shared";
import { Field, Tabs } from "../forms";
import { announcementsImageUrl, loginValid, registerValid } from "./model";

// A tooltip beside the field with id controlId, shown while that field has the focus. It lives in
// the page's body, so the dialog's scrolling body does not clip it.
export function FocusTooltip({ focusedControlId, controlId, children }: { focusedControlId?: string; controlId: string; children: ComponentChildren }) {
  const shown = focusedControlId === controlId;
  const [at, setAt] = useState<{ left: number; top: number; middle: number }>();
  useLayoutEffect(() => {
    if (!shown) return;
    const place = () => {
      const rect = document.getElementById(controlId)?.getBoundingClientRect();
      if (rect) setAt({ left: rect.right + 8, top: rect.top, middle: rect.height / 2 });
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [shown, controlId]);
  if (!shown || !at) return null;
  return createPortal(
    <div class="tooltip bs-tooltip-end show tvs-focus-tooltip" role="tooltip" id={`${controlId}Tooltip`} style={{ left: `${at.left}px`, top: `${at.top}px` }}>
      <div class="tooltip-arrow" style={{ top: `${at.middle}px` }} />
      <div class="tooltip-inner">{children}</div>
    </div>,
    document.body,
  );
}

export function AnnouncementsPanel({ server }: { server?: FlatServer }) {
  const [markdown, setMarkdown] = useState<string>();
  const [failed, setFailed] = useState(false);
  const image = announcementsImageUrl(server);
  const loaded = useLoadedImages(image ? [image] : []);
  const imageLoaded = !!image && loaded.has(image);
  useLayoutEffect(() => {
    setMarkdown(undefined);
    setFailed(false);
    if (!server) return;
    let live = true;
    invoke("get_announcements_for_server", { uuid: server.uuid }).then(
      (text) => live && setMarkdown(typeof text === "string" ? text : ""),
      (e) => {
        if (!live) return;
        console.warn(`Could not load the announcements of ${server.uuid}: ${errorText(e)}`);
        setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, [server?.uuid, server?.endpoint]);
  return (
    <div class="server-landing announcements mb-3" hidden={!imageLoaded && markdown === undefined}>
      {image && <img src={image} alt="Upsell" hidden={!imageLoaded} />}
      <div class="announcements-text">{markdown !== undefined ? <Markdown hostile text={markdown} open={openExternal} /> : failed ? t("login.noAnnouncements") : null}</div>
    </div>
  );
}

export interface LoginDialogProps {
  server?: FlatServer;
  show: boolean;
  alwaysRemember: boolean;
  onClose: () => void;
  onSubmitLogin: (username: string, password: string, remember: boolean) => void;
  onSubmitRegister: (username: string, password: string, email: string) => void;
  onForgotPassword: () => void;
  showConfirmationModal?: (message: string, confirmText: string, confirmVariant: string, callback: () => unknown, title?: string) => void;
}

export function LoginDialog({ server, show, alwaysRemember, onClose, onSubmitLogin, onSubmitRegister, onForgotPassword, showConfirmationModal }: LoginDialogProps) {
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [confirm, setConfirm] = useState("");
  const [email, setEmail] = useState("");
  const [remember, setRemember] = useState(alwaysRemember);
  const [focused, setFocused] = useState<string>();
  const [tab, setTab] = useState("login");
  const [emailRequired, setEmailRequired] = useState(false);

  useLayoutEffect(() => {
    setUsername("");
    setPassword("");
    setConfirm("");
    setEmail("");
    setRemember(alwaysRemember);
    setEmailRequired(false);
    if (!server?.endpoint) return;
    let live = true;
    invoke("get_info_for_server", { uuid: server.uuid }).then(
      (info) => live && setEmailRequired(info?.email_required === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [server?.uuid, server?.endpoint]);

  if (!server) return null;
  const credentials = { username, password, confirm, email };
  const valid = tab === "register" ? registerValid(credentials, emailRequired) : loginValid(credentials);

  const handOver = () => {
    onClose();
    if (tab === "register") onSubmitRegister(username, password, email);
    else onSubmitLogin(username, password, remember);
  };
  // An invalid form does nothing, so Enter in a half-filled form asks no question either.
  const submit = () => {
    if (!valid) return;
    if (tab === "register" && showConfirmationModal) {
      showConfirmationModal(email !== "" ? t("login.emailDisclaimer") : t("login.noEmailDisclaimer"), t("login.understand"), "danger", handOver, t("login.note"));
      return;
    }
    handOver();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Enter" && (e.target as HTMLElement).tagName === "INPUT") {
      e.preventDefault();
      submit();
    }
  };
  const focus = (id: string) => () => setFocused(id);
  const link = (text: string, onClick: () => void, className: string) => (
    <a
      href="#"
      class={`text-decoration-underline ${className}`}
      onClick={(e) => {
        e.preventDefault();
        onClick();
      }}
    >
      {text}
    </a>
  );

  return (
    <Modal
      show={show}
      onHide={onClose}
      size="lg"
      closeButton={false}
      title={server.description ?? ""}
      className="tvs-dialog tvs-login-dialog"
      footer={
        <>
          <IconButton variant="primary" text={t("login.cancel")} onClick={onClose} className="tvs-dialog-cancel" />
          <IconButton variant="success" text={tab === "register" ? t("login.tabRegister") : t("login.tabLogin")} enabled={valid} onClick={submit} className="tvs-dialog-submit" />
        </>
      }
    >
      <AnnouncementsPanel server={server} />
      <div onKeyDown={onKey}>
        <Tabs
          id="login-tabs"
          active={tab}
          onSelect={(key) => setTab(key || "login")}
          tabs={[
            {
              key: "login",
              title: t("login.tabLogin"),
              content: (
                <>
                  <Field id="username" placeholder={t("login.username")} value={username} onValue={setUsername} onFocus={focus("username")} autoComplete="username" />
                  <Field id="password" type="password" placeholder={t("login.password")} value={password} onValue={setPassword} onFocus={focus("password")} autoComplete="current-password" />
                  <div class="d-flex align-items-center justify-content-between">
                    <div class="form-check">
                      <input class="form-check-input" type="checkbox" id="remember" checked={remember} disabled={alwaysRemember} onChange={(e) => setRemember((e.currentTarget as HTMLInputElement).checked)} />
                      <label class="form-check-label" for="remember">
                        {t("login.remember")}
                      </label>
                    </div>
                    {link(t("login.forgot"), () => {
                      onClose();
                      onForgotPassword();
                    }, "tvs-forgot-link")}
                  </div>
                </>
              ),
            },
            {
              key: "register",
              title: t("login.tabRegister"),
              content: (
                <>
                  <Field id="newUsername" placeholder={t("login.username")} value={username} invalid={username !== "" && !isValidUsername(username)} onValue={setUsername} onFocus={focus("newUsername")} autoComplete="username" />
                  <Field id="newPassword" type="password" placeholder={t("login.password")} value={password} invalid={password !== "" && !isValidPassword(password)} onValue={setPassword} onFocus={focus("newPassword")} autoComplete="new-password" />
                  <Field id="confirmPassword" type="password" placeholder={t("login.confirmPassword")} value={confirm} invalid={confirm !== password} onValue={setConfirm} onFocus={focus("confirmPassword")} autoComplete="new-password" />
                  <Field id="email" placeholder={emailRequired ? t("login.email") : t("login.emailOptional")} value={email} invalid={email !== "" && !isValidEmail(email, !emailRequired)} onValue={setEmail} onFocus={focus("email")} autoComplete="email" />
                  <p class="text-center mb-0">
                    {t("login.privacyPrefix")} {link(t("login.privacy"), () => openExternal(privacyUrl({ endpoint: server.endpoint ?? "" })), "tvs-privacy-link")}
                  </p>
                  <FocusTooltip focusedControlId={focused} controlId="newUsername">
                    <div>• {t("login.usernameLength")}</div>
                    <div>• {t("login.usernameChars")}</div>
                  </FocusTooltip>
                  <FocusTooltip focusedControlId={focused} controlId="newPassword">
                    <div>• {t("login.passwordLength")}</div>
                  </FocusTooltip>
                </>
              ),
            },
          ]}
        />
      </div>
    </Modal>
  );
}
