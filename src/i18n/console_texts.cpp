/*
 * Holds the console messages in each supported language, chooses the language and fills in the
 * placeholders. consoleLang drives the choice: consoleLangCode tries the option, the environment
 * variables and the system locale in that order, codeOf cuts each candidate down to a two-letter
 * table key, and consoleTexts returns the matching set. English is the last resort at both steps.
 * The table is a constant shared by all callers, so the references handed out stay valid until the
 * program's static objects are destroyed. formatText is separate and works on one template at a
 * time.
 */
#include "i18n/console_texts.h"

#include <array>
#include <cstdlib>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tvl {
namespace {

// The order in which consoleLanguages reports the codes. The map below sorts its keys, so it could
// not supply this order itself. A new language has to be added both here and in buildTable: with
// only the table entry it can be selected but is not reported, and with only the entry here it is
// reported but shows English texts. The array length is part of the type and changes too.
constexpr std::array<const char*, 17> kLanguages = {
    "en", "tr", "de", "es", "it", "pt", "hi", "ja", "fr",
    "sv", "no", "da", "fi", "ru", "uk", "az", "nl"};

using Table = std::map<std::string, ConsoleTexts>;

// Fills one entry per language, each with the same 13 keys. consoleTexts falls back to English for
// a whole language, not for a single key, so a key left out of one block is simply absent from
// that language. A new message therefore needs a text in every block.
Table buildTable() {
  Table t;
  // This set is also what users of an unsupported language see, and consoleTexts fetches it with
  // at(), which throws if the entry is gone. Three texts take arguments: dataErr one, portErr two
  // and upnp.manual one. The "-port 8080" in portErr is literal text to be typed, so it is the
  // same in every translation.
  t["en"] = {
      {"console", "Broadcast console (this computer)"},
      {"lan", "Listeners on the same network"},
      {"internet", "Listeners on the internet"},
      {"keepOpen", "The radio runs as long as this window is open. Close the window to stop it."},
      {"setupCode", "First-time setup code"},
      {"dataErr", "Could not create the settings folder: %v"},
      {"portErr", "Port %d is not available (another program may be using it). Try another port: -port 8080\nError: %v"},
      {"upnp.unsupported", "Your router does not support automatic port opening, or it is turned off."},
      {"upnp.noservice", "No suitable service was found on the router."},
      {"upnp.denied", "The router did not allow automatic port opening."},
      {"upnp.noext", "The port was opened, but the external IP address could not be determined."},
      {"upnp.cgnat", "Your internet provider uses a shared IP address (CGNAT). For access from outside, ask your provider for a public/static IP or use the rented-server installation."},
      {"upnp.manual", "To reach listeners on the internet, forward TCP port %d to this computer in your router settings (see the installation guide)."},
  };
  // Word order may move a placeholder within its sentence, as with "TCP %d portunu" here. In
  // portErr, however, the number must come before the error text in every language, because
  // formatText hands out its arguments by position and does not look at which letter follows the
  // percent sign.
  t["tr"] = {
      {"console", "Yayın konsolu (bu bilgisayarda)"},
      {"lan", "Aynı ağdaki dinleyiciler"},
      {"internet", "İnternetteki dinleyiciler"},
      {"keepOpen", "Bu pencere açık kaldığı sürece radyo çalışır. Kapatmak için pencereyi kapatın."},
      {"setupCode", "İlk kurulum kodu"},
      {"dataErr", "Ayar klasörü oluşturulamadı: %v"},
      {"portErr", "Port %d kullanılamıyor (başka bir program kullanıyor olabilir). Farklı port deneyin: -port 8080\nHata: %v"},
      {"upnp.unsupported", "Modem otomatik port açmayı desteklemiyor ya da kapalı."},
      {"upnp.noservice", "Modemde uygun servis bulunamadı."},
      {"upnp.denied", "Modem otomatik port açmaya izin vermedi."},
      {"upnp.noext", "Port açıldı ama dış IP adresi öğrenilemedi."},
      {"upnp.cgnat", "İnternet sağlayıcınız paylaşımlı IP (CGNAT) kullanıyor; dışarıdan erişim için sağlayıcınızdan sabit/genel IP isteyin ya da kiralık sunucu kurulumunu kullanın."},
      {"upnp.manual", "İnternetteki dinleyiciler için modem ayarlarından TCP %d portunu bu bilgisayara yönlendirin (kurulum rehberine bakın)."},
  };
  t["de"] = {
      {"console", "Sendekonsole (dieser Computer)"},
      {"lan", "Zuhörer im selben Netzwerk"},
      {"internet", "Zuhörer im Internet"},
      {"keepOpen", "Das Radio läuft, solange dieses Fenster geöffnet ist. Schließen Sie das Fenster, um es zu beenden."},
      {"setupCode", "Code für die Ersteinrichtung"},
      {"dataErr", "Der Einstellungsordner konnte nicht erstellt werden: %v"},
      {"portErr", "Port %d ist nicht verfügbar (möglicherweise verwendet ihn ein anderes Programm). Versuchen Sie einen anderen Port: -port 8080\nFehler: %v"},
      {"upnp.unsupported", "Ihr Router unterstützt keine automatische Portfreigabe, oder sie ist ausgeschaltet."},
      {"upnp.noservice", "Auf dem Router wurde kein passender Dienst gefunden."},
      {"upnp.denied", "Der Router hat die automatische Portfreigabe nicht erlaubt."},
      {"upnp.noext", "Der Port wurde geöffnet, aber die externe IP-Adresse konnte nicht ermittelt werden."},
      {"upnp.cgnat", "Ihr Internetanbieter verwendet eine gemeinsam genutzte IP-Adresse (CGNAT). Für den Zugriff von außen bitten Sie Ihren Anbieter um eine öffentliche/feste IP oder verwenden Sie die Installation auf einem gemieteten Server."},
      {"upnp.manual", "Um Zuhörer im Internet zu erreichen, leiten Sie in den Router-Einstellungen den TCP-Port %d an diesen Computer weiter (siehe Installationsanleitung)."},
  };
  // One set serves all regional variants: "es_ES", "es-MX" and "es_AR.UTF-8" are each cut to "es"
  // before the lookup, so the wording should suit every region.
  t["es"] = {
      {"console", "Consola de emisión (este ordenador)"},
      {"lan", "Oyentes en la misma red"},
      {"internet", "Oyentes en internet"},
      {"keepOpen", "La radio funciona mientras esta ventana esté abierta. Cierre la ventana para detenerla."},
      {"setupCode", "Código de configuración inicial"},
      {"dataErr", "No se pudo crear la carpeta de configuración: %v"},
      {"portErr", "El puerto %d no está disponible (puede que otro programa lo esté usando). Pruebe otro puerto: -port 8080\nError: %v"},
      {"upnp.unsupported", "Su router no admite la apertura automática de puertos, o está desactivada."},
      {"upnp.noservice", "No se encontró ningún servicio adecuado en el router."},
      {"upnp.denied", "El router no permitió la apertura automática del puerto."},
      {"upnp.noext", "Se abrió el puerto, pero no se pudo determinar la dirección IP externa."},
      {"upnp.cgnat", "Su proveedor de internet usa una dirección IP compartida (CGNAT). Para acceder desde fuera, pida a su proveedor una IP pública/fija o use la instalación en un servidor alquilado."},
      {"upnp.manual", "Para llegar a los oyentes en internet, redirija el puerto TCP %d a este ordenador en la configuración de su router (consulte la guía de instalación)."},
  };
  t["it"] = {
      {"console", "Console di trasmissione (questo computer)"},
      {"lan", "Ascoltatori sulla stessa rete"},
      {"internet", "Ascoltatori su internet"},
      {"keepOpen", "La radio funziona finché questa finestra resta aperta. Chiudi la finestra per fermarla."},
      {"setupCode", "Codice di prima configurazione"},
      {"dataErr", "Impossibile creare la cartella delle impostazioni: %v"},
      {"portErr", "La porta %d non è disponibile (potrebbe essere usata da un altro programma). Prova un'altra porta: -port 8080\nErrore: %v"},
      {"upnp.unsupported", "Il router non supporta l'apertura automatica delle porte, oppure è disattivata."},
      {"upnp.noservice", "Sul router non è stato trovato alcun servizio adatto."},
      {"upnp.denied", "Il router non ha consentito l'apertura automatica della porta."},
      {"upnp.noext", "La porta è stata aperta, ma non è stato possibile determinare l'indirizzo IP esterno."},
      {"upnp.cgnat", "Il tuo provider internet usa un indirizzo IP condiviso (CGNAT). Per l'accesso dall'esterno, chiedi al provider un IP pubblico/statico oppure usa l'installazione su un server in affitto."},
      {"upnp.manual", "Per raggiungere gli ascoltatori su internet, inoltra la porta TCP %d a questo computer nelle impostazioni del router (vedi la guida all'installazione)."},
  };
  // "pt_BR" and "pt_PT" both end up here, since codeOf drops everything after the first two
  // letters. Splitting them would need longer keys and a change in codeOf, not just a second
  // block.
  t["pt"] = {
      {"console", "Console de transmissão (este computador)"},
      {"lan", "Ouvintes na mesma rede"},
      {"internet", "Ouvintes na internet"},
      {"keepOpen", "A rádio funciona enquanto esta janela estiver aberta. Feche a janela para pará-la."},
      {"setupCode", "Código de configuração inicial"},
      {"dataErr", "Não foi possível criar a pasta de configurações: %v"},
      {"portErr", "A porta %d não está disponível (outro programa pode estar usando-a). Tente outra porta: -port 8080\nErro: %v"},
      {"upnp.unsupported", "Seu roteador não suporta a abertura automática de portas, ou ela está desativada."},
      {"upnp.noservice", "Nenhum serviço adequado foi encontrado no roteador."},
      {"upnp.denied", "O roteador não permitiu a abertura automática da porta."},
      {"upnp.noext", "A porta foi aberta, mas não foi possível determinar o endereço IP externo."},
      {"upnp.cgnat", "Seu provedor de internet usa um endereço IP compartilhado (CGNAT). Para acesso de fora, peça ao seu provedor um IP público/fixo ou use a instalação em servidor alugado."},
      {"upnp.manual", "Para alcançar ouvintes na internet, redirecione a porta TCP %d para este computador nas configurações do roteador (consulte o guia de instalação)."},
  };
  t["hi"] = {
      {"console", "प्रसारण कंसोल (यह कंप्यूटर)"},
      {"lan", "उसी नेटवर्क पर श्रोता"},
      {"internet", "इंटरनेट पर श्रोता"},
      {"keepOpen", "जब तक यह विंडो खुली है, रेडियो चलता रहेगा। इसे रोकने के लिए विंडो बंद करें।"},
      {"setupCode", "पहली बार के सेटअप का कोड"},
      {"dataErr", "सेटिंग्स फ़ोल्डर नहीं बनाया जा सका: %v"},
      {"portErr", "पोर्ट %d उपलब्ध नहीं है (शायद कोई दूसरा प्रोग्राम इसका उपयोग कर रहा है)। कोई दूसरा पोर्ट आज़माएँ: -port 8080\nत्रुटि: %v"},
      {"upnp.unsupported", "आपका राउटर अपने-आप पोर्ट खोलने का समर्थन नहीं करता, या यह सुविधा बंद है।"},
      {"upnp.noservice", "राउटर पर कोई उपयुक्त सेवा नहीं मिली।"},
      {"upnp.denied", "राउटर ने अपने-आप पोर्ट खोलने की अनुमति नहीं दी।"},
      {"upnp.noext", "पोर्ट खुल गया, लेकिन बाहरी IP पता निर्धारित नहीं किया जा सका।"},
      {"upnp.cgnat", "आपका इंटरनेट प्रदाता साझा IP पते (CGNAT) का उपयोग करता है। बाहर से पहुँच के लिए अपने प्रदाता से सार्वजनिक/स्थिर IP माँगें या किराए के सर्वर पर इंस्टॉलेशन का उपयोग करें।"},
      {"upnp.manual", "इंटरनेट पर श्रोताओं तक पहुँचने के लिए, अपने राउटर की सेटिंग्स में TCP पोर्ट %d को इस कंप्यूटर पर फ़ॉरवर्ड करें (इंस्टॉलेशन गाइड देखें)।"},
  };
  // The placeholders must keep the ASCII percent sign and letter even among full-width
  // punctuation. formatText compares single bytes, so a full-width percent sign would be printed
  // as it stands and the argument would be left out.
  t["ja"] = {
      {"console", "放送コンソール（このコンピューター）"},
      {"lan", "同じネットワーク上のリスナー"},
      {"internet", "インターネット上のリスナー"},
      {"keepOpen", "このウィンドウを開いている間、ラジオは動作し続けます。停止するにはウィンドウを閉じてください。"},
      {"setupCode", "初回セットアップコード"},
      {"dataErr", "設定フォルダーを作成できませんでした: %v"},
      {"portErr", "ポート %d は使用できません（別のプログラムが使用している可能性があります）。別のポートを試してください: -port 8080\nエラー: %v"},
      {"upnp.unsupported", "ルーターが自動ポート開放に対応していないか、無効になっています。"},
      {"upnp.noservice", "ルーターに適切なサービスが見つかりませんでした。"},
      {"upnp.denied", "ルーターが自動ポート開放を許可しませんでした。"},
      {"upnp.noext", "ポートは開放されましたが、外部IPアドレスを特定できませんでした。"},
      {"upnp.cgnat", "ご利用のインターネットプロバイダーは共有IPアドレス（CGNAT）を使用しています。外部からアクセスするには、プロバイダーにグローバル/固定IPを依頼するか、レンタルサーバーへのインストールをご利用ください。"},
      {"upnp.manual", "インターネット上のリスナーに届けるには、ルーターの設定でTCPポート %d をこのコンピューターに転送してください（インストールガイドを参照）。"},
  };
  t["fr"] = {
      {"console", "Console de diffusion (cet ordinateur)"},
      {"lan", "Auditeurs sur le même réseau"},
      {"internet", "Auditeurs sur Internet"},
      {"keepOpen", "La radio fonctionne tant que cette fenêtre est ouverte. Fermez la fenêtre pour l'arrêter."},
      {"setupCode", "Code de première configuration"},
      {"dataErr", "Impossible de créer le dossier des paramètres : %v"},
      {"portErr", "Le port %d n'est pas disponible (un autre programme l'utilise peut-être). Essayez un autre port : -port 8080\nErreur : %v"},
      {"upnp.unsupported", "Votre routeur ne prend pas en charge l'ouverture automatique des ports, ou elle est désactivée."},
      {"upnp.noservice", "Aucun service adapté n'a été trouvé sur le routeur."},
      {"upnp.denied", "Le routeur n'a pas autorisé l'ouverture automatique du port."},
      {"upnp.noext", "Le port a été ouvert, mais l'adresse IP externe n'a pas pu être déterminée."},
      {"upnp.cgnat", "Votre fournisseur d'accès utilise une adresse IP partagée (CGNAT). Pour un accès depuis l'extérieur, demandez-lui une IP publique/fixe ou utilisez l'installation sur un serveur loué."},
      {"upnp.manual", "Pour atteindre les auditeurs sur Internet, redirigez le port TCP %d vers cet ordinateur dans les paramètres de votre routeur (voir le guide d'installation)."},
  };
  // The key is the language code, not the country code: a Swedish system reports "sv_SE", whose
  // first two letters are "sv". A key named after the country would not be found.
  t["sv"] = {
      {"console", "Sändningskonsol (den här datorn)"},
      {"lan", "Lyssnare i samma nätverk"},
      {"internet", "Lyssnare på internet"},
      {"keepOpen", "Radion körs så länge det här fönstret är öppet. Stäng fönstret för att stoppa den."},
      {"setupCode", "Kod för första installationen"},
      {"dataErr", "Det gick inte att skapa inställningsmappen: %v"},
      {"portErr", "Port %d är inte tillgänglig (ett annat program kanske använder den). Prova en annan port: -port 8080\nFel: %v"},
      {"upnp.unsupported", "Din router stöder inte automatisk portöppning, eller så är den avstängd."},
      {"upnp.noservice", "Ingen lämplig tjänst hittades på routern."},
      {"upnp.denied", "Routern tillät inte automatisk portöppning."},
      {"upnp.noext", "Porten öppnades, men den externa IP-adressen kunde inte fastställas."},
      {"upnp.cgnat", "Din internetleverantör använder en delad IP-adress (CGNAT). För åtkomst utifrån, be leverantören om en publik/statisk IP eller använd installationen på en hyrd server."},
      {"upnp.manual", "För att nå lyssnare på internet, vidarebefordra TCP-port %d till den här datorn i routerns inställningar (se installationsguiden)."},
  };
  // Norwegian locales usually name the written form, "nb_NO" or "nn_NO". codeOf maps both to this
  // key, so Bokmål and Nynorsk users share this one set.
  t["no"] = {
      {"console", "Sendekonsoll (denne datamaskinen)"},
      {"lan", "Lyttere på samme nettverk"},
      {"internet", "Lyttere på internett"},
      {"keepOpen", "Radioen kjører så lenge dette vinduet er åpent. Lukk vinduet for å stoppe den."},
      {"setupCode", "Kode for førstegangsoppsett"},
      {"dataErr", "Kunne ikke opprette innstillingsmappen: %v"},
      {"portErr", "Port %d er ikke tilgjengelig (et annet program bruker den kanskje). Prøv en annen port: -port 8080\nFeil: %v"},
      {"upnp.unsupported", "Ruteren din støtter ikke automatisk åpning av porter, eller funksjonen er slått av."},
      {"upnp.noservice", "Fant ingen egnet tjeneste på ruteren."},
      {"upnp.denied", "Ruteren tillot ikke automatisk åpning av porten."},
      {"upnp.noext", "Porten ble åpnet, men den eksterne IP-adressen kunne ikke fastslås."},
      {"upnp.cgnat", "Internettleverandøren din bruker en delt IP-adresse (CGNAT). For tilgang utenfra kan du be leverandøren om en offentlig/statisk IP eller bruke installasjonen på en leid server."},
      {"upnp.manual", "For å nå lyttere på internett må du videresende TCP-port %d til denne datamaskinen i ruterinnstillingene (se installasjonsveiledningen)."},
  };
  t["da"] = {
      {"console", "Sendekonsol (denne computer)"},
      {"lan", "Lyttere på samme netværk"},
      {"internet", "Lyttere på internettet"},
      {"keepOpen", "Radioen kører, så længe dette vindue er åbent. Luk vinduet for at stoppe den."},
      {"setupCode", "Kode til førstegangsopsætning"},
      {"dataErr", "Indstillingsmappen kunne ikke oprettes: %v"},
      {"portErr", "Port %d er ikke tilgængelig (et andet program bruger den måske). Prøv en anden port: -port 8080\nFejl: %v"},
      {"upnp.unsupported", "Din router understøtter ikke automatisk åbning af porte, eller funktionen er slået fra."},
      {"upnp.noservice", "Der blev ikke fundet nogen egnet tjeneste på routeren."},
      {"upnp.denied", "Routeren tillod ikke automatisk åbning af porten."},
      {"upnp.noext", "Porten blev åbnet, men den eksterne IP-adresse kunne ikke bestemmes."},
      {"upnp.cgnat", "Din internetudbyder bruger en delt IP-adresse (CGNAT). For adgang udefra skal du bede din udbyder om en offentlig/statisk IP eller bruge installationen på en lejet server."},
      {"upnp.manual", "For at nå lyttere på internettet skal du videresende TCP-port %d til denne computer i routerens indstillinger (se installationsvejledningen)."},
  };
  t["fi"] = {
      {"console", "Lähetyskonsoli (tämä tietokone)"},
      {"lan", "Kuuntelijat samassa verkossa"},
      {"internet", "Kuuntelijat internetissä"},
      {"keepOpen", "Radio toimii niin kauan kuin tämä ikkuna on auki. Sulje ikkuna pysäyttääksesi sen."},
      {"setupCode", "Ensimmäisen käyttöönoton koodi"},
      {"dataErr", "Asetuskansiota ei voitu luoda: %v"},
      {"portErr", "Portti %d ei ole käytettävissä (jokin toinen ohjelma saattaa käyttää sitä). Kokeile toista porttia: -port 8080\nVirhe: %v"},
      {"upnp.unsupported", "Reitittimesi ei tue porttien automaattista avaamista, tai se on poistettu käytöstä."},
      {"upnp.noservice", "Reitittimestä ei löytynyt sopivaa palvelua."},
      {"upnp.denied", "Reititin ei sallinut portin automaattista avaamista."},
      {"upnp.noext", "Portti avattiin, mutta ulkoista IP-osoitetta ei voitu selvittää."},
      {"upnp.cgnat", "Internet-palveluntarjoajasi käyttää jaettua IP-osoitetta (CGNAT). Jotta asemaan pääsee ulkopuolelta, pyydä palveluntarjoajalta julkinen/kiinteä IP tai käytä vuokrapalvelinasennusta."},
      {"upnp.manual", "Tavoittaaksesi kuuntelijat internetissä ohjaa TCP-portti %d tähän tietokoneeseen reitittimen asetuksista (katso asennusopas)."},
  };
  t["ru"] = {
      {"console", "Консоль вещания (этот компьютер)"},
      {"lan", "Слушатели в той же сети"},
      {"internet", "Слушатели в интернете"},
      {"keepOpen", "Радио работает, пока это окно открыто. Чтобы остановить его, закройте окно."},
      {"setupCode", "Код первоначальной настройки"},
      {"dataErr", "Не удалось создать папку настроек: %v"},
      {"portErr", "Порт %d недоступен (возможно, его использует другая программа). Попробуйте другой порт: -port 8080\nОшибка: %v"},
      {"upnp.unsupported", "Ваш роутер не поддерживает автоматическое открытие портов, или эта функция отключена."},
      {"upnp.noservice", "На роутере не найдена подходящая служба."},
      {"upnp.denied", "Роутер не разрешил автоматическое открытие порта."},
      {"upnp.noext", "Порт открыт, но определить внешний IP-адрес не удалось."},
      {"upnp.cgnat", "Ваш интернет-провайдер использует общий IP-адрес (CGNAT). Для доступа извне попросите у провайдера публичный/статический IP или используйте установку на арендованном сервере."},
      {"upnp.manual", "Чтобы вас могли слушать в интернете, перенаправьте TCP-порт %d на этот компьютер в настройках роутера (см. руководство по установке)."},
  };
  // Here "uk" stands for Ukrainian, as in "uk_UA". A British locale is "en_GB" and gets the
  // English set.
  t["uk"] = {
      {"console", "Консоль мовлення (цей комп’ютер)"},
      {"lan", "Слухачі в тій самій мережі"},
      {"internet", "Слухачі в інтернеті"},
      {"keepOpen", "Радіо працює, доки це вікно відкрите. Щоб зупинити його, закрийте вікно."},
      {"setupCode", "Код початкового налаштування"},
      {"dataErr", "Не вдалося створити теку налаштувань: %v"},
      {"portErr", "Порт %d недоступний (можливо, його використовує інша програма). Спробуйте інший порт: -port 8080\nПомилка: %v"},
      {"upnp.unsupported", "Ваш роутер не підтримує автоматичне відкриття портів, або цю функцію вимкнено."},
      {"upnp.noservice", "На роутері не знайдено відповідної служби."},
      {"upnp.denied", "Роутер не дозволив автоматичне відкриття порту."},
      {"upnp.noext", "Порт відкрито, але не вдалося визначити зовнішню IP-адресу."},
      {"upnp.cgnat", "Ваш інтернет-провайдер використовує спільну IP-адресу (CGNAT). Для доступу ззовні попросіть у провайдера публічну/статичну IP-адресу або скористайтеся встановленням на орендованому сервері."},
      {"upnp.manual", "Щоб вас могли слухати в інтернеті, перенаправте TCP-порт %d на цей комп’ютер у налаштуваннях роутера (див. посібник зі встановлення)."},
  };
  t["az"] = {
      {"console", "Yayım konsolu (bu kompüter)"},
      {"lan", "Eyni şəbəkədəki dinləyicilər"},
      {"internet", "İnternetdəki dinləyicilər"},
      {"keepOpen", "Bu pəncərə açıq qaldıqca radio işləyir. Dayandırmaq üçün pəncərəni bağlayın."},
      {"setupCode", "İlk quraşdırma kodu"},
      {"dataErr", "Ayarlar qovluğu yaradıla bilmədi: %v"},
      {"portErr", "Port %d əlçatan deyil (başqa bir proqram ondan istifadə edə bilər). Başqa port sınayın: -port 8080\nXəta: %v"},
      {"upnp.unsupported", "Modeminiz avtomatik port açmağı dəstəkləmir və ya bu funksiya söndürülüb."},
      {"upnp.noservice", "Modemdə uyğun xidmət tapılmadı."},
      {"upnp.denied", "Modem avtomatik port açmağa icazə vermədi."},
      {"upnp.noext", "Port açıldı, lakin xarici IP ünvanı müəyyən edilə bilmədi."},
      {"upnp.cgnat", "İnternet provayderiniz paylaşılan IP ünvanından (CGNAT) istifadə edir. Kənardan giriş üçün provayderinizdən ictimai/statik IP istəyin və ya icarəyə götürülmüş server quraşdırmasından istifadə edin."},
      {"upnp.manual", "İnternetdəki dinləyicilər üçün modem ayarlarında TCP %d portunu bu kompüterə yönləndirin (quraşdırma təlimatına baxın)."},
  };
  // A further language follows the pattern of these blocks: the same keys, the same placeholders
  // in the same order, and a two-letter lower-case key, since codeOf cannot produce anything else.
  t["nl"] = {
      {"console", "Uitzendconsole (deze computer)"},
      {"lan", "Luisteraars op hetzelfde netwerk"},
      {"internet", "Luisteraars op internet"},
      {"keepOpen", "De radio draait zolang dit venster open is. Sluit het venster om hem te stoppen."},
      {"setupCode", "Code voor de eerste installatie"},
      {"dataErr", "De instellingenmap kon niet worden aangemaakt: %v"},
      {"portErr", "Poort %d is niet beschikbaar (mogelijk gebruikt een ander programma hem). Probeer een andere poort: -port 8080\nFout: %v"},
      {"upnp.unsupported", "Je router ondersteunt het automatisch openen van poorten niet, of het staat uit."},
      {"upnp.noservice", "Er is geen geschikte dienst gevonden op de router."},
      {"upnp.denied", "De router stond het automatisch openen van de poort niet toe."},
      {"upnp.noext", "De poort is geopend, maar het externe IP-adres kon niet worden bepaald."},
      {"upnp.cgnat", "Je internetprovider gebruikt een gedeeld IP-adres (CGNAT). Voor toegang van buitenaf vraag je je provider om een openbaar/vast IP-adres of gebruik je de installatie op een gehuurde server."},
      {"upnp.manual", "Om luisteraars op internet te bereiken, stuur je in de routerinstellingen TCP-poort %d door naar deze computer (zie de installatiehandleiding)."},
  };
  return t;
}

// Built once, on first use (thread-safe), and never changed afterwards.
const Table& table() {
  // Initialising a local static runs once even when several threads arrive together, and the
  // others wait for it. It also avoids any dependence on the order in which globals of different
  // source files are set up.
  static const Table t = buildTable();
  return t;
}

// Length of the white-space character at s[i] (ASCII or Unicode White_Space
// in UTF-8), 0 when s[i] starts none.
std::size_t spaceAt(std::string_view s, std::size_t i) {
  // Reading past the end gives 0, which matches none of the bytes tested below. A sequence cut off
  // at the end of the text, such as a lone 0xE2, is therefore no white space and nothing outside
  // the view is read.
  auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  unsigned char c = b(0);
  // The range from tab to carriage return takes in line feed, vertical tab and form feed as well,
  // the codes 9 to 13.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // U+0085 (next line) and U+00A0 (no-break space). The second byte has to be checked because 0xC2
  // also starts many visible characters, such as the section sign.
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && b(1) == 0x80 && ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Whether s ends with a white-space character; its length in n.
bool spaceAtEnd(std::string_view s, std::size_t& n) {
  // UTF-8 cannot simply be read backwards, so each possible start is tried, from the last byte to
  // the third last. The length found must equal the distance to the end: in " a" the try at
  // distance 2 finds a space of length 1, which does not reach the end, and the text is rightly
  // left alone.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (spaceAt(s, s.size() - len) == len) { n = len; return true; }
  return false;
}

// Trimmed and lower-cased. Besides ASCII letters only the two capitals whose
// lower case is an ASCII letter matter for a language code: U+0130 (İ → i)
// and the Kelvin sign U+212A (K → k); other bytes are kept as they are.
std::string normalise(std::string_view s) {
  // Each pass removes one whole character, so no multi-byte space is ever cut in half. A text of
  // nothing but white space is emptied by the first loop, and the second then does not run.
  std::size_t n = 0;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) s.remove_prefix(n);
  while (!s.empty() && spaceAtEnd(s, n)) s.remove_suffix(n);
  std::string out;
  // No replacement is longer than what it replaces, so the result fits in the size of the input
  // and the string does not grow again.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') { out += char(c - 'A' + 'a'); continue; }
    // The two bytes 0xC4 0xB0 become one "i", and the extra step of the index skips the second
    // byte. "İT" typed on a Turkish keyboard thus becomes "it". The length test comes first, so a
    // lone 0xC4 at the end is copied unchanged.
    if (c == 0xC4 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xB0) {
      out += 'i'; ++i; continue;
    }
    // Three bytes shrink to one "k", hence the index moves on by two more. A "UK" written with the
    // Kelvin sign is then found as "uk".
    if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x84 &&
        static_cast<unsigned char>(s[i + 2]) == 0xAA) {
      out += 'k'; i += 2; continue;
    }
    out += char(c);
  }
  return out;
}

// The table's code for one candidate, or "" when it names none.
std::string codeOf(const std::string& candidate) {
  // " de_DE.UTF-8" becomes "de_de.utf-8" and then "de"; "nb-NO" becomes "nb" and then "no".
  // Whatever follows the first two bytes is ignored, so "deutsch" also gives "de", and of a list
  // such as "fr:de" only the first language counts.
  std::string s = normalise(candidate);
  // Rejects an empty candidate, which is how an unset variable arrives, and the one-letter locale
  // "C". The longer "C.UTF-8" and "POSIX" pass this test but give "c." and "po", which the table
  // does not hold.
  if (s.size() < 2) return "";
  std::string code = s.substr(0, 2);
  // Has to happen before the lookup, because the table has only "no" for both written forms of
  // Norwegian.
  if (code == "nb" || code == "nn") code = "no";
  return hasConsoleLanguage(code) ? code : "";
}

}  // namespace

// Expects a key exactly as the table has it: "TR" or "de_DE" is not normalised here and gets
// English. Free-form input should go through consoleLangCode first. The caller gets a reference
// into the shared table, so nothing is copied and nothing has to be freed.
const ConsoleTexts& consoleTexts(const std::string& lang) {
  const Table& t = table();
  auto it = t.find(lang);
  return it != t.end() ? it->second : t.at("en");
}

std::vector<std::string> consoleLanguages() { return {kLanguages.begin(), kLanguages.end()}; }

// Asks the table and not kLanguages, so a language counts as supported exactly when it has texts.
// codeOf relies on this for its final check. Like consoleTexts it wants the exact key.
bool hasConsoleLanguage(const std::string& lang) { return table().count(lang) != 0; }

// Gives the user's locale name in UTF-8, such as "de-DE", or "" when it cannot be had. Outside
// Windows it is always empty, and the choice then rests on the environment variables that
// consoleLangCode reads before it asks here.
std::string systemLocale() {
#ifdef _WIN32
  wchar_t buf[LOCALE_NAME_MAX_LENGTH];  // 85 UTF-16 code units
  int n = GetUserDefaultLocaleName(buf, LOCALE_NAME_MAX_LENGTH);
  // The count includes the terminating zero: "de-DE" gives 6. A 0 means the call failed and a 1
  // means an empty name, so neither leaves anything to convert.
  if (n <= 1) return "";
  // The first call has no output buffer and only measures, the second one fills a string of
  // exactly that size. Passing n - 1 leaves the terminating zero out of both, so the result does
  // not end in a stray zero character.
  int len = WideCharToMultiByte(CP_UTF8, 0, buf, n - 1, nullptr, 0, nullptr, nullptr);
  if (len <= 0) return "";
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf, n - 1, out.data(), len, nullptr, nullptr);
  return out;
#else
  return "";
#endif
}

// Takes the environment and the system locale as functions, so the choice depends on nothing but
// its arguments and can be tried with made-up values. The getenv function has to return "" for a
// variable that is not set. An option that names no supported language is not an error: the search
// just goes on to the next source.
std::string consoleLangCode(const std::string& option,
                            const std::function<std::string(const char*)>& getenv,
                            const std::function<std::string()>& systemLocale) {
  if (std::string c = codeOf(option); !c.empty()) return c;
  // The first variable that names a supported language wins, and the program's own one comes
  // before the general ones. A value that names none does not stop the search: with LC_ALL=C and
  // LANG=tr_TR.UTF-8 the result is "tr".
  for (const char* var : {"TAVRILO_LANG", "LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"})
    if (std::string c = codeOf(getenv(var)); !c.empty()) return c;
  // Asked last, and only when nothing before it has matched, so the system call is skipped in the
  // other cases.
  if (std::string c = codeOf(systemLocale()); !c.empty()) return c;
  return "en";
}

// Joins the pure choice above to the real process environment. The code string is a temporary, but
// the returned reference points into the static table and stays usable after it is gone.
const ConsoleTexts& consoleLang(const std::string& option) {
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    // std::getenv returns a null pointer for an unset variable, and a std::string must not be
    // built from one. Unset and empty are treated alike from here on.
    return v ? v : "";
  };
  return consoleTexts(consoleLangCode(option, env, [] { return tvl::systemLocale(); }));
}

// Replaces %s, %d and %v in turn by the next argument; the letter makes no difference, as the
// arguments are already text. "Port %d: %v" with "80" and "in use" gives "Port 80: in use".
// Arguments left over at the end are ignored. Going byte by byte is fine for UTF-8, because the
// percent byte does not occur inside a multi-byte character.
std::string formatText(const std::string& tmpl, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    char c = tmpl[i];
    // A percent sign as the very last character has no letter after it and is copied, which also
    // keeps the read of the next character inside the text.
    if (c != '%' || i + 1 == tmpl.size()) { out += c; continue; }
    char verb = tmpl[i + 1];
    if (verb == '%') { out += '%'; ++i; continue; }
    if ((verb == 's' || verb == 'd' || verb == 'v') && next != args.end()) {
      // The argument goes straight to the output and is not scanned again, so a percent sign
      // inside an error message or a path cannot use up the next argument.
      out += *next++;
      ++i;
      continue;
    }
    // Reached for an unknown letter, or when the arguments have run out. Only the percent sign is
    // copied here and the letter follows on the next pass, so "%x" or an unfilled "%d" stays
    // visible in the result.
    out += c;
  }
  return out;
}

}  // namespace tvl
