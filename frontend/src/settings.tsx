import "./shared/styles";
import "./settings/settings.css";
import { mountPage } from "./shared";
import { SettingsPage } from "./settings/SettingsPage";

mountPage(<SettingsPage />);
