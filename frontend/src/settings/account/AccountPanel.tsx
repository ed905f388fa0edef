// The Account section: one card per game server with an account service, telling whether the
// server answers and who is signed in there, with sign-in, registration and the account dialogs.
import { useLayoutEffect, useRef, useState } from "preact/hooks";
import { backgroundStyle, errorText, httpsOnly, invoke, serverBackgroundUrl, serverLogoUrl, Spinner, t, useLoadedImages, type FlatServer, type Session } from "../../shared";
import { useSettings } from "../context";
import { SettingsButton } from "../kit";
import { ForgotPasswordDialog, ManageAccountDialog } from "./AccountDialogs";
import { LoginDialog } from "./LoginDialog";

type Dialog = "login" | "forgot" | "manage" | undefined;

export function AccountCard({ server, refreshes }: { server: FlatServer; refreshes: number }) {
  const ctx = useSettings();
  const [offline, setOffline] = useState<boolean>();
  // undefined while checking, null when not signed in (or offline)
  const [session, setSession] = useState<Session | null>();
  const [busyCount, setBusyCount] = useState(0);
  const [dialog, setDialog] = useState<Dialog>();
  const checks = useRef(0);
  const logo = httpsOnly(serverLogoUrl(server));
  const logoLoaded = useLoadedImages(logo ? [logo] : []);
  const background = serverBackgroundUrl(server);
  const uuid = server.uuid;
  const name = server.description ?? "";

  const check = async () => {
    const mine = ++checks.current;
    setOffline(undefined);
    setSession(undefined);
    const live = await invoke("live_check", { url: `https://${server.endpoint}` }).catch(() => false);
    if (mine !== checks.current) return;
    if (live !== true) {
      setOffline(true);
      setSession(null);
      return;
    }
    setOffline(false);
    const answer = await invoke("get_session", { serverUuid: uuid }).catch(() => null);
    if (mine === checks.current) setSession(answer);
  };
  useLayoutEffect(() => void check(), [refreshes]);

  // Sign-in, registration and sign-out may overlap (a registration signs in after itself).
  const busyWhile = async (step: () => Promise<void>) => {
    setBusyCount((n) => n + 1);
    try {
      await step();
    } finally {
      setBusyCount((n) => n - 1);
    }
  };
  const signIn = (username: string, password: string) =>
    busyWhile(async () => {
      try {
        await invoke("do_login", { serverUuid: uuid, username, password, remember: true });
        ctx.alertSuccess("Logged in successfully");
        void check();
      } catch (e) {
        ctx.alertError(`Failed to login: ${errorText(e)}`);
      }
    });
  const register = (username: string, password: string, email: string) =>
    busyWhile(async () => {
      try {
        const answer = await invoke("do_register", { serverUuid: uuid, username, password, email });
        if (answer.can_login) {
          ctx.alertSuccess(answer.resp);
          void signIn(username, password);
        } else {
          ctx.alertWarning(answer.resp);
        }
      } catch (e) {
        ctx.alertError(`Failed to register: ${errorText(e)}`);
      }
    });
  const signOut = () =>
    busyWhile(async () => {
      try {
        await invoke("do_logout", { serverUuid: uuid });
        ctx.alertSuccess(`Logged out of ${name}`);
        void check();
      } catch (e) {
        ctx.alertError(`Failed to log out: ${errorText(e)}`);
      }
    });
  const sendOtp = async (email: string) => {
    try {
      await invoke("send_otp", { email, serverUuid: uuid });
      setDialog(undefined);
      ctx.alertSuccess("One-time password sent");
    } catch (e) {
      ctx.alertError(`Failed to send one-time password (${errorText(e)})`);
    }
  };
  const updateEmail = async (newEmail: string) => {
    try {
      await invoke("update_email", { newEmail, serverUuid: uuid, sessionToken: session?.session_token });
      ctx.alertSuccess(`Verification email sent to ${newEmail}`);
      setDialog(undefined);
    } catch (e) {
      ctx.alertError(`Failed to send verification email: ${errorText(e)}`);
    }
  };
  const updatePassword = async (newPassword: string) => {
    try {
      await invoke("update_password", { newPassword, serverUuid: uuid, sessionToken: session?.session_token });
      ctx.alertSuccess("Password updated successfully");
      setDialog(undefined);
    } catch (e) {
      ctx.alertError(`Failed to update password: ${errorText(e)}`);
    }
  };

  const busy = busyCount > 0;
  const shown = (which: Dialog) => (show: boolean) => setDialog(show ? which : undefined);
  return (
    <article class="tvs-account" aria-labelledby={`tvs-account-${uuid}`} data-server={uuid}>
      <div class="tvs-account-bg" style={backgroundStyle(background ? `${background}&r=${refreshes}` : undefined)} />
      <div class="tvs-account-server">
        {logo && logoLoaded.has(logo) && <img class="tvs-account-logo" src={logo} alt="" title={name} />}
        <div class="tvs-account-title">
          <h4 class="tvs-account-name" id={`tvs-account-${uuid}`}>
            {name}
          </h4>
          <div class="tvs-account-meta">
            <span class="tvs-account-endpoint" dir="ltr">
              {server.endpoint}
            </span>
            {offline !== undefined && (
              <span class={`tvs-pill ${offline ? "tvs-pill-offline" : "tvs-pill-online"}`}>
                <span class="tvs-pill-dot" aria-hidden="true" />
                {offline ? t("settings2.offline") : t("settings2.online")}
              </span>
            )}
          </div>
        </div>
      </div>
      <div class="tvs-account-session" aria-live="polite">
        {offline === true ? null : session === undefined ? (
          <span class="spinner-border tvs-account-spinner" role="status">
            <span class="visually-hidden">Loading...</span>
          </span>
        ) : session === null ? (
          <>
            <span class="tvs-account-state">{t("settings2.notLoggedIn")}</span>
            <SettingsButton variant="primary" icon="right-to-bracket" loading={busy} onClick={() => setDialog("login")} className="tvs-login">
              {t("settings2.logIn")}
            </SettingsButton>
          </>
        ) : (
          <>
            <span class="tvs-avatar" aria-hidden="true">
              {session.username.charAt(0).toUpperCase()}
            </span>
            <div class="tvs-account-who">
              <span class="tvs-account-as">{t("settings2.loggedInAs")}</span>
              <strong class="tvs-account-username">{session.username}</strong>
            </div>
            <div class="tvs-account-buttons">
              <SettingsButton icon="user-gear" loading={busy} onClick={() => setDialog("manage")} className="tvs-manage">
                {t("settings2.manageAccount")}
              </SettingsButton>
              <SettingsButton variant="ghost-danger" icon="right-from-bracket" loading={busy} onClick={() => void signOut()} className="tvs-logout">
                {t("settings2.logOut")}
              </SettingsButton>
            </div>
          </>
        )}
      </div>
      <LoginDialog
        server={server}
        show={dialog === "login"}
        alwaysRemember
        onClose={() => setDialog((d) => (d === "login" ? undefined : d))}
        onSubmitLogin={(username, password) => void signIn(username, password)}
        onSubmitRegister={(username, password, email) => void register(username, password, email)}
        onForgotPassword={() => setDialog("forgot")}
        showConfirmationModal={ctx.showConfirmationModal}
      />
      <ForgotPasswordDialog show={dialog === "forgot"} setShow={shown("forgot")} server={server} onSubmit={sendOtp} />
      <ManageAccountDialog show={dialog === "manage"} setShow={shown("manage")} server={server} session={session} onUpdateEmail={updateEmail} onUpdatePassword={updatePassword} />
    </article>
  );
}

export function AccountList({ servers, refreshes }: { servers?: FlatServer[]; refreshes: number }) {
  return (
    <div class="tvs-accounts" id="auth-table">
      {servers === undefined ? (
        <div class="tvs-empty">
          <Spinner label={t("settings2.loading")} />
        </div>
      ) : servers.length === 0 ? (
        <div class="tvs-empty">{t("settings2.noServers")}</div>
      ) : (
        servers.filter((s) => s.endpoint).map((s) => <AccountCard key={s.uuid} server={s} refreshes={refreshes} />)
      )}
    </div>
  );
}

export function AccountPanel({ active }: { active: boolean }) {
  const ctx = useSettings();
  const [servers, setServers] = useState<FlatServer[]>();
  const [refreshes, setRefreshes] = useState(0);
  // Set while a first load is on its way; a failed load leaves no list, so the next time the
  // section is shown it asks again.
  const loading = useRef(false);
  const load = () =>
    invoke("get_servers").then(
      (answer) => setServers(answer.servers),
      () => undefined,
    );
  useLayoutEffect(() => {
    if (!active || servers !== undefined || loading.current) return;
    loading.current = true;
    void load().finally(() => (loading.current = false));
  }, [active]);

  const refresh = () => {
    void load();
    setRefreshes((n) => n + 1);
  };
  const logOutEverywhere = () =>
    ctx.showConfirmationModal(t("settings2.logOutAllConfirm"), t("settings2.logOutAllButton"), "danger", async () => {
      try {
        await invoke("do_logout");
        ctx.alertSuccess("Logged out of all game servers");
        refresh();
      } catch (e) {
        ctx.alertError(`Failed to log out of all game servers: ${errorText(e)}`);
      }
    });

  return (
    <>
      <div class="tvs-toolbar">
        <SettingsButton size="sm" icon="rotate-right" title={t("settings2.refreshHint")} onClick={refresh} id="tvs-accounts-refresh">
          {t("settings2.refresh")}
        </SettingsButton>
        <SettingsButton size="sm" variant="ghost-danger" icon="right-from-bracket" title={t("settings2.logOutAllHint")} onClick={logOutEverywhere} id="tvs-accounts-logout-all">
          {t("settings2.logOutAll")}
        </SettingsButton>
      </div>
      <AccountList servers={servers} refreshes={refreshes} />
    </>
  );
}
