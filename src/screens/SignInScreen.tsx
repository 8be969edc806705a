import type { FormEvent } from "react";
import { Alerts, BrandMark, Footer, Icon, IconTile, type AlertTexts } from "./components";
import type { SessionUser, Store } from "../types";

const STEPS = [
  ["01", "Entre na sua conta", "Use o mesmo acesso do painel de gestão."],
  ["02", "Escolha o estabelecimento", "Este computador recebe os pedidos dessa unidade."],
  ["03", "Configure a impressora", "Defina o padrão e faça uma impressão de teste."],
] as const;

interface SignInFormProps {
  email: string;
  password: string;
  showPassword: boolean;
  busy: boolean;
  busyAction: string;
  setEmail: (value: string) => void;
  setPassword: (value: string) => void;
  toggleShowPassword: () => void;
  signIn: () => void;
}

function SignInForm(props: SignInFormProps) {
  const { showPassword, busy } = props;
  const onSubmit = (event: FormEvent<HTMLFormElement>) => {
    // The browser only submits once the fields are valid.
    event.preventDefault();
    props.signIn();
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
          value={props.email}
          disabled={busy}
          onChange={(event) => props.setEmail(event.target.value)}
        />
      </div>
      <div className="field">
        <label htmlFor="login-password">Senha</label>
        <div className="password-field">
          <input
            id="login-password"
            type={showPassword ? "text" : "password"}
            required
            maxLength={128}
            autoComplete="current-password"
            value={props.password}
            disabled={busy}
            onChange={(event) => props.setPassword(event.target.value)}
          />
          <button
            type="button"
            className="icon-button"
            aria-label={showPassword ? "Ocultar senha" : "Mostrar senha"}
            aria-pressed={showPassword}
            onClick={props.toggleShowPassword}
          >
            <Icon name={showPassword ? "hide" : "eye"} />
          </button>
        </div>
      </div>
      <button type="submit" className="wide" disabled={busy}>
        {props.busyAction === "login" ? "Entrando…" : "Entrar e configurar"}
        <Icon name="arrow" />
      </button>
    </form>
  );
}

interface StoreChoiceProps {
  user: SessionUser | null | undefined;
  stores: Store[];
  selectedStoreId: string;
  busy: boolean;
  busyAction: string;
  selectStore: (id: string) => void;
  register: () => void;
  refreshStores: () => void;
  logout: () => void;
}

function StoreChoice(props: StoreChoiceProps) {
  const { user, busy } = props;
  return (
    <div className="store-choice">
      <div className="user-box">
        <strong>{user?.name}</strong>
        <span>{user?.email}</span>
      </div>
      {/* WebKit leaves blank space under a fieldset with a legend that sits
          directly in a column flex container: the div keeps it out of one. */}
      <div>
        <fieldset className="store-group" disabled={busy}>
          <legend>Estabelecimentos disponíveis</legend>
          {props.stores.length > 0 ? (
            <div className="store-list">
              {props.stores.map((store) => {
                const chosen = store.id === props.selectedStoreId;
                return (
                  <label key={store.id} className={chosen ? "store-option selected" : "store-option"}>
                    <input
                      type="radio"
                      name="store"
                      value={store.id}
                      checked={chosen}
                      onChange={() => props.selectStore(store.id)}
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
        disabled={busy || !props.selectedStoreId}
        onClick={props.register}
      >
        {props.busyAction === "register" ? "Conectando…" : "Conectar este computador"}
        <Icon name="arrow" />
      </button>
      <div className="store-actions">
        <button type="button" className="text-button" disabled={busy} onClick={props.refreshStores}>
          Atualizar lojas
        </button>
        <button type="button" className="text-button" disabled={busy} onClick={props.logout}>
          Sair da conta
        </button>
      </div>
    </div>
  );
}

// Signed out it asks for the account; signed in, for the store to register.
export type SignInScreenProps = AlertTexts &
  SignInFormProps &
  StoreChoiceProps & {
    signedIn: boolean;
  };

export function SignInScreen(props: SignInScreenProps) {
  const { signedIn } = props;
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
          <Alerts errorText={props.errorText} successText={props.successText} />
          {signedIn ? <StoreChoice {...props} /> : <SignInForm {...props} />}
        </div>
      </section>
    </main>
  );
}
