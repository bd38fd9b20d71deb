#ifndef LANGUAGEMSG_H
#define LANGUAGEMSG_H

#include <QString>

class Configs;

// The window's sixteen interface texts. They start as the built-in Chinese
// texts; load_language_msg replaces the first fifteen with those of one
// language of the settings file (group "language_msg_" + number).
class LanguageMsg
{
public:
    LanguageMsg();

    void set_language(qint32 language);
    void load_language_msg(qint32 language);
    bool check_lan_exist(qint32 language);

    qint32 lang = 0;
    Configs *configs = nullptr;

    QString lb_dev_cur_rx_ver;
    QString lb_dev_cur_tx1_ver;
    QString lb_dev_cur_tx2_ver;
    QString lb_dev_cur_rx_ver_status;
    QString lb_dev_cur_tx1_ver_status;
    QString lb_dev_cur_tx2_ver_status;
    QString lb_dev_upg_tx_ver;
    QString lb_dev_upg_ver_status;
    QString btn_dev_refresh;
    QString btn_upg_ok;
    QString btn_txt_btn_new_start_upg_ing;
    QString btn_txt_btn_new_start_upg_success;
    QString btn_txt_btn_new_start_upg_fail;
    QString btn_txt_message_box;
    QString error_message_0;
    QString msg_no_upg_file;
};

#endif // LANGUAGEMSG_H
