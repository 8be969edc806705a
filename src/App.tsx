import { usePage } from "./hooks/usePage";
import { MainScreen } from "./screens/MainScreen";
import { SignInScreen } from "./screens/SignInScreen";
import { StartScreen } from "./screens/StartScreen";

export function App() {
  const page = usePage();
  if (page.loading || page.startupFailed) return <StartScreen page={page} />;
  if (page.session.registered) return <MainScreen page={page} />;
  return <SignInScreen page={page} />;
}
