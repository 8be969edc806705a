import { usePage } from "./hooks/usePage";
import { MainScreen } from "./screens/MainScreen";
import { SignInScreen } from "./screens/SignInScreen";
import { StartScreen } from "./screens/StartScreen";

export function App() {
  const { session, printers, worker, actions, busy, logout, isNativeShell } = usePage();
  const { busyAction, errorText, successText } = actions;

  if (session.loading || session.startupFailed) {
    return (
      <StartScreen
        loading={session.loading}
        errorText={errorText}
        successText={successText}
        canRetry={isNativeShell}
        retryStartUp={session.retryStartUp}
      />
    );
  }
  if (session.session.registered) {
    return (
      <MainScreen
        session={session.session}
        currentStore={session.currentStore}
        workerStatus={worker.workerStatus}
        online={worker.online}
        busy={busy}
        busyAction={busyAction}
        errorText={errorText}
        successText={successText}
        printers={printers.printers}
        defaultPrinter={printers.defaultPrinter}
        defaultListed={printers.defaultListed}
        configFor={printers.configFor}
        refreshPrinters={printers.refreshPrinters}
        changeMode={printers.changeMode}
        changeWidth={printers.changeWidth}
        savePrinter={printers.savePrinter}
        testPrinter={printers.testPrinter}
        logout={logout}
      />
    );
  }
  return (
    <SignInScreen
      signedIn={session.session.authenticated}
      user={session.session.user}
      errorText={errorText}
      successText={successText}
      busy={busy}
      busyAction={busyAction}
      email={session.email}
      password={session.password}
      showPassword={session.showPassword}
      setEmail={session.setEmail}
      setPassword={session.setPassword}
      toggleShowPassword={session.toggleShowPassword}
      signIn={session.signIn}
      stores={session.stores}
      selectedStoreId={session.selectedStoreId}
      selectStore={session.selectStore}
      register={session.register}
      refreshStores={session.refreshStores}
      logout={logout}
    />
  );
}
