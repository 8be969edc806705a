import type { FormEvent } from "react";
import type { PageModel } from "../pageModel";
import { Alerts, BrandMark, Footer, Icon, IconTile } from "./components";

const STEPS = [
  ["01", "Entre na sua conta", "Use o mesmo acesso do painel de gestão."],
  ["02", "Escolha o estabelecimento", "Este computador recebe os pedidos dessa unidade."],
  ["03", "Configure a impressora", "Defina o padrão e faça uma impressão de teste."],
] as const;

function SignInForm({ page }: { page: PageModel }) {
  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    // The browser only submits once the fields are valid.
    event.preventDefault();
    page.signIn();
  };
  return (
    <form className="auth-form" onSubmit={onSubmit}>
      <div className="field">
        <label htmlFor="login-email">E-mail</label>
        <input
          id="login-email"
          type="email"
          required
          maxLength={254}
          autoComplete="username"
          value={page.email}
          disabled={page.busy}
          onChange={(event) => page.setEmail(event.target.value)}
        />
      </div>
      <div className="field">
        <label htmlFor="login-password">Senha</label>
        <div className="password-field">
          <input
            id="login-password"
            type={page.showPassword ? "text" : "password"}
            required
            maxLength={128}
            autoComplete="current-password"
            value={page.password}
            disabled={page.busy}
            onChange={(event) => page.setPassword(event.target.value)}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={page.showPassword ? "Ocultar senha" : "Mostrar senha"}
            aria-pressed={page.showPassword}
            onClick={page.toggleShowPassword}
          >
            <Icon name={page.showPassword ? "hide" : "eye"} />
          </button>
        </div>
      </div>
      <button type="submit" className="wide" disabled={page.busy}>
        {page.busyAction === "login" ? "Entrando…" : "Entrar e configurar"}
        <Icon name="arrow" />
      </button>
    </form>
  );
}

function StoreChoice({ page }: { page: PageModel }) {
  const user = page.session.user;
  return (
    <div className="store-choice">
      <div className="user-box">
        <strong>{user?.name}</strong>
        <span>{user?.email}</span>
      </div>
      {/* WebKit leaves blank space under a fieldset with a legend that sits
          directly in a column flex container: the div keeps it out of one. */}
      <div>
        <fieldset className="store-group" disabled={page.busy}>
          <legend>Estabelecimentos disponíveis</legend>
          {page.stores.length > 0 ? (
            <div className="store-list">
              {page.stores.map((store) => {
                const chosen = store.id === page.selectedStoreId;
                return (
                  <label key={store.id} className={chosen ? "store-option selected" : "store-option"}>
                    <input
                      type="radio"
                      name="store"
                      value={store.id}
                      checked={chosen}
                      onChange={() => page.selectStore(store.id)}
                    />
                    <span>{store.name}</span>
                  </label>
                );
              })}
            </div>
          ) : (
            <div className="empty">
              <strong>Nenhuma unidade disponível.</strong>
              <span>Verifique suas permissões no painel de gestão.</span>
            </div>
          )}
        </fieldset>
      </div>
      <button
        type="button"
        className="wide"
        disabled={page.busy || !page.selectedStoreId}
        onClick={page.register}
      >
        {page.busyAction === "register" ? "Conectando…" : "Conectar este computador"}
        <Icon name="arrow" />
      </button>
      <div className="store-actions">
        <button type="button" className="text-button" disabled={page.busy} onClick={page.refreshStores}>
          Atualizar lojas
        </button>
        <button type="button" className="text-button" disabled={page.busy} onClick={page.logout}>
          Sair da conta
        </button>
      </div>
    </div>
  );
}

export function SignInScreen({ page }: { page: PageModel }) {
  const signedIn = page.session.authenticated;
  return (
    <main className="auth-page">
      <section className="auth-intro">
        <BrandMark />
        <div className="auth-intro-body">
          <p className="eyebrow">PELMAR · IMPRESSÃO</p>
          <h1>
            O pedido chega.
            <br />
            <span className="orange">A impressão acontece.</span>
          </h1>
          <p>Conecte sua loja e mantenha os pedidos organizados, da tela para a sua equipe.</p>
          <ol className="steps">
            {STEPS.map(([number, title, text]) => (
              <li key={number}>
                <span className="step-number">{number}</span>
                <div>
                  <h3>{title}</h3>
                  <p>{text}</p>
                </div>
              </li>
            ))}
          </ol>
        </div>
        <Footer />
      </section>
      <section className="auth-panel">
        <div className="auth-card">
          <IconTile />
          <p className="eyebrow">{signedIn ? "SEU ESTABELECIMENTO" : "PRONTO PARA COMEÇAR"}</p>
          <h2>{signedIn ? "Qual loja vamos conectar?" : "Bom ter você aqui."}</h2>
          <p>
            {signedIn
              ? "Selecione a unidade que vai usar este computador."
              : "Entre com sua conta Pelmar para configurar a impressão."}
          </p>
          <Alerts errorText={page.errorText} successText={page.successText} />
          {signedIn ? <StoreChoice page={page} /> : <SignInForm page={page} />}
        </div>
      </section>
    </main>
  );
}
