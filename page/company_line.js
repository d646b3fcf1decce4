// The company line: name, industry and category of the symbol.

import { EVENTS } from './contract.js';
import { listen } from './bridge.js';
import { $ } from './dom.js';

const companyInfo = $('company-info');

export function renderCompanyInfo(info) {
  let text = info.long_name || '';
  if (info.industry || info.category) {
    text += ' | ' + (info.industry || '') + ' / ' + (info.category || '');
  }
  companyInfo.textContent = text;
}

export function wireCompanyLine() {
  listen(EVENTS.COMPANY_INFO, renderCompanyInfo);
}
