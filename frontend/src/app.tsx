import "./shared/styles";
import "./settings/settings.css";
import { mountPage, useRoute } from "./shared";
import { HomePage } from "./home/HomePage";
import { SettingsPage } from "./settings/SettingsPage";

// One loaded page for both routes: each move shows the route's page afresh.
function App() {
  const route = useRoute();
  return route === "settings" ? <SettingsPage key="settings" /> : <HomePage key="home" />;
}

mountPage(<App />);
