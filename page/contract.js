// The names the page and the backend share: every event the backend emits and every command the
// page may invoke. The backend keeps the same two lists; a test checks that they are equal.

export const EVENTS = Object.freeze({
  COMPANY_INFO: 'company-info',
  CONNECTION_STATUS: 'connection-status',
  DEPTH_UPDATE: 'depth-update',
  FEED_STATUS: 'feed-status',
  LULD_CONNECTION_STATUS: 'luld-connection-status',
  LULD_UPDATE: 'luld-update',
  RECORDING_STATUS: 'recording-status',
  REPLAY_STATUS: 'replay-status',
  TRADE_UPDATE: 'trade-update',
});

export const COMMANDS = Object.freeze({
  CLOSE_WINDOW: 'close_window',
  CONNECT: 'connect',
  DISCONNECT: 'disconnect',
  GET_SETTINGS: 'get_settings',
  GET_STATE: 'get_state',
  GET_VIEW: 'get_view',
  REPLAY_CONTROL: 'replay_control',
  SAVE_SETTINGS: 'save_settings',
  SET_ALWAYS_ON_TOP: 'set_always_on_top',
  SET_DEPTH: 'set_depth',
  SET_LULD_ENABLED: 'set_luld_enabled',
  SET_STATS_VISIBLE: 'set_stats_visible',
  SET_VIEW: 'set_view',
  ZOOM: 'zoom',
});
