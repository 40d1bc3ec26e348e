/** Command names of the shell services. */
export const SHELL_COMMANDS = {
  credentialGet: 'shell:credential_get',
  credentialSet: 'shell:credential_set',
  openDialog: 'shell:dialog_open',
  saveDialog: 'shell:dialog_save',
  openUrl: 'shell:open_url',
  version: 'shell:version',
  restart: 'shell:restart',
  capabilities: 'shell:capabilities',
  updateCheck: 'shell:update_check',
  updateInstall: 'shell:update_install',
} as const;
