export const TEXTS = {
  outsideShell: "Abra o Pelmar Print instalado no computador para acessar as impressoras.",
  restoreFailed: "Não foi possível restaurar a sessão do aplicativo. Tente novamente.",
  startupPrintersFailed:
    "Não foi possível consultar as impressoras. Verifique o serviço de impressão e clique em Atualizar.",
  startupStoresFailed: "Não foi possível carregar as unidades. Tente novamente ou saia da conta.",
  defaultPrinterFailed:
    "Não foi possível carregar a impressora padrão. Atualize as impressoras para tentar novamente.",
  login: "Não foi possível entrar. Confira seus dados e a conexão.",
  logout: "Não foi possível sair da conta. Tente novamente.",
  register: "Não foi possível conectar a unidade. Tente novamente.",
  stores: "Não foi possível atualizar as lojas.",
  printers: "Não foi possível localizar as impressoras.",
  save: "Não foi possível salvar a impressora padrão.",
  test: "Não foi possível imprimir. Verifique a conexão e o papel.",
  statusFailed: "Não foi possível consultar o serviço de impressão.",
  registered: "Computador conectado. Escolha sua impressora padrão.",
  saved: "Impressora padrão atualizada.",
} as const;
