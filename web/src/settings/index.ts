export { SettingsPage } from './SettingsPage';
export { hbDefaults, modbusDefaults, registerFormats } from './machineForm';
