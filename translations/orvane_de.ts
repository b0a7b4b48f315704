<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AgentServer</name>
    <message>
        <source>ORVANE_AGENTS_URL must name a plain http address on this machine, not %1.</source>
        <translation>ORVANE_AGENTS_URL muss eine einfache http-Adresse auf diesem Rechner nennen, nicht %1.</translation>
    </message>
    <message>
        <source>The agents server at %1 belongs to another user.</source>
        <translation>Der Agentenserver unter %1 gehört einem anderen Benutzer.</translation>
    </message>
    <message>
        <source>The request timed out.</source>
        <translation>Die Anfrage hat zu lange gedauert.</translation>
    </message>
    <message>
        <source>The agents server sent a line too long to read.</source>
        <translation>Der Agentenserver hat eine Zeile gesendet, die zu lang zum Lesen ist.</translation>
    </message>
    <message>
        <source>The agent failed.</source>
        <translation>Der Agent ist gescheitert.</translation>
    </message>
    <message>
        <source>No server at %1. Check your connection.</source>
        <translation>Kein Server unter %1. Prüfen Sie Ihre Verbindung.</translation>
    </message>
    <message>
        <source>The server answered HTTP %1.</source>
        <translation>Der Server hat mit HTTP %1 geantwortet.</translation>
    </message>
    <message>
        <source>The agents server sent no thread.</source>
        <translation>Der Agentenserver hat keinen Gesprächsfaden gesendet.</translation>
    </message>
    <message>
        <source>The agents server sent no list of threads.</source>
        <translation>Der Agentenserver hat keine Liste der Gesprächsfäden gesendet.</translation>
    </message>
    <message>
        <source>A local agents server needs no sign-in.</source>
        <translation>Ein lokaler Agentenserver braucht keine Anmeldung.</translation>
    </message>
    <message>
        <source>The server sent no session.</source>
        <translation>Der Server hat keine Sitzung gesendet.</translation>
    </message>
    <message>
        <source>No agents server at %1. Check the address and your connection.</source>
        <translation>Kein Agentenserver unter %1. Prüfen Sie die Adresse und Ihre Verbindung.</translation>
    </message>
    <message>
        <source>No agents server at %1. Start it: %2</source>
        <translation>Kein Agentenserver unter %1. Starten Sie ihn: %2</translation>
    </message>
</context>
<context>
    <name>AgentsServerStart</name>
    <message>
        <source>The agents server&apos;s socket %1 started, but nothing listens on port %2.</source>
        <translation>Der Socket %1 des Agentenservers ist gestartet, aber an Port %2 lauscht nichts.</translation>
    </message>
    <message>
        <source>Orvane can&apos;t write the agents server&apos;s log %1: %2.</source>
        <translation>Orvane kann das Protokoll %1 des Agentenservers nicht schreiben: %2.</translation>
    </message>
    <message>
        <source>Orvane can&apos;t start the agents server %1: %2.</source>
        <translation>Orvane kann den Agentenserver %1 nicht starten: %2.</translation>
    </message>
    <message>
        <source>The agents server did not start; see %1.</source>
        <translation>Der Agentenserver ist nicht gestartet; siehe %1.</translation>
    </message>
    <message>
        <source>The agents server did not start: %1</source>
        <translation>Der Agentenserver ist nicht gestartet: %1</translation>
    </message>
    <message>
        <source>The agents server did not answer on port %1 in %2 seconds; see %3.</source>
        <translation>Der Agentenserver hat an Port %1 nicht innerhalb von %2 Sekunden geantwortet; siehe %3.</translation>
    </message>
</context>
<context>
    <name>AppDelegate</name>
    <message>
        <source>Open Orvane</source>
        <translation>Orvane öffnen</translation>
    </message>
    <message>
        <source>Clear History…</source>
        <translation>Verlauf löschen …</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Quit Orvane</source>
        <translation>Orvane beenden</translation>
    </message>
    <message>
        <source>Clear History</source>
        <translation>Verlauf löschen</translation>
    </message>
    <message>
        <source>Delete every conversation kept by the agents server? They hold what the agent read of your files.</source>
        <translation>Alle Gespräche löschen, die der Agentenserver aufbewahrt? Sie enthalten, was der Agent aus Ihren Dateien gelesen hat.</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
</context>
<context>
    <name>AppTools</name>
    <message>
        <source>Found by AI</source>
        <translation>Von der KI gefunden</translation>
    </message>
    <message>
        <source>Rename %1 to %2?</source>
        <translation>%1 in %2 umbenennen?</translation>
    </message>
    <message>
        <source>Move %1 to %2?</source>
        <translation>%1 nach %2 verschieben?</translation>
    </message>
    <message>
        <source>Move %1 to %2, a new folder?</source>
        <translation>%1 in den neuen Ordner %2 verschieben?</translation>
    </message>
    <message>
        <source>Move %1 to the Trash?</source>
        <translation>%1 in den Papierkorb verschieben?</translation>
    </message>
</context>
<context>
    <name>ConfirmationCard</name>
    <message>
        <source>Deny</source>
        <translation>Ablehnen</translation>
    </message>
    <message>
        <source>Allow</source>
        <translation>Erlauben</translation>
    </message>
    <message>
        <source>Allow (Ctrl+Return)</source>
        <translation>Erlauben (Strg+Eingabe)</translation>
    </message>
    <message>
        <source>Deny (Escape)</source>
        <translation>Ablehnen (Esc)</translation>
    </message>
</context>
<context>
    <name>ContentIndexing</name>
    <message>
        <source>Indexing contents: %1 of %2 files</source>
        <translation>Inhalte werden indiziert: %1 von %2 Dateien</translation>
    </message>
</context>
<context>
    <name>Conversation</name>
    <message>
        <source>Starting the search</source>
        <translation>Die Suche beginnt</translation>
    </message>
</context>
<context>
    <name>FileActions</name>
    <message>
        <source>“%1”</source>
        <extracomment>A file or folder name between quotation marks.</extracomment>
        <translation>„%1“</translation>
    </message>
    <message>
        <source>%1 can&apos;t be a file name.</source>
        <translation>%1 kann kein Dateiname sein.</translation>
    </message>
    <message>
        <source>%1 already exists in this folder.</source>
        <translation>%1 gibt es in diesem Ordner schon.</translation>
    </message>
    <message>
        <source>%1 already exists in %2.</source>
        <translation>%1 gibt es in %2 schon.</translation>
    </message>
    <message>
        <source>The copy of %1 in %2 is complete, but the original is still in %3.</source>
        <translation>Die Kopie von %1 in %2 ist vollständig, aber das Original liegt noch in %3.</translation>
    </message>
</context>
<context>
    <name>FinderAgent</name>
    <message>
        <source>Listing %1</source>
        <translation>Liste %1 auf</translation>
    </message>
    <message>
        <source>Reading %1</source>
        <translation>Lese %1</translation>
    </message>
    <message>
        <source>Looking for %1</source>
        <translation>Suche %1</translation>
    </message>
    <message>
        <source>Searching file contents for “%1”</source>
        <translation>Durchsuche Dateiinhalte nach „%1“</translation>
    </message>
    <message>
        <source>Running %1</source>
        <translation>Führe %1 aus</translation>
    </message>
    <message>
        <source>Showing results</source>
        <translation>Zeige Ergebnisse</translation>
    </message>
    <message>
        <source>Asking to rename a file</source>
        <translation>Bitte um Erlaubnis, eine Datei umzubenennen</translation>
    </message>
    <message>
        <source>Asking to move files</source>
        <translation>Bitte um Erlaubnis, Dateien zu verschieben</translation>
    </message>
    <message>
        <source>Asking to move files to the Trash</source>
        <translation>Bitte um Erlaubnis, Dateien in den Papierkorb zu verschieben</translation>
    </message>
</context>
<context>
    <name>FinderPanel</name>
    <message>
        <source>Quit Orvane</source>
        <translation>Orvane beenden</translation>
    </message>
    <message>
        <source>Preferences…</source>
        <translation>Einstellungen …</translation>
    </message>
</context>
<context>
    <name>FinderView</name>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Type a file name for instant matches.
Describe what you want and press Return to ask AI.</source>
        <translation>Geben Sie einen Dateinamen ein, um sofort Treffer zu sehen.
Beschreiben Sie, was Sie suchen, und drücken Sie die Eingabetaste, um die KI zu fragen.</translation>
    </message>
    <message>
        <source>Ask AI</source>
        <translation>KI fragen</translation>
    </message>
    <message>
        <source>Choose</source>
        <translation>Wählen</translation>
    </message>
    <message>
        <source>esc</source>
        <extracomment>The Escape key as printed on the keyboard.</extracomment>
        <translation>Esc</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Your email address</source>
        <translation>Ihre E-Mail-Adresse</translation>
    </message>
    <message>
        <source>The 6-digit code</source>
        <translation>Der 6-stellige Code</translation>
    </message>
    <message>
        <source>Ask a follow-up</source>
        <translation>Weiter fragen</translation>
    </message>
    <message>
        <source>Find a file, or describe it and press Return</source>
        <translation>Datei suchen oder beschreiben und Eingabetaste drücken</translation>
    </message>
    <message>
        <source>Sign in to search with AI. Type your email address and press Return. Orvane uses your Brevant account.</source>
        <translation>Melden Sie sich an, um mit KI zu suchen. Geben Sie Ihre E-Mail-Adresse ein und drücken Sie die Eingabetaste. Orvane verwendet Ihr Brevant-Konto.</translation>
    </message>
    <message>
        <source>We sent a code to %1. Type it and press Return.</source>
        <translation>Wir haben einen Code an %1 gesendet. Geben Sie ihn ein und drücken Sie die Eingabetaste.</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message>
        <source>Search</source>
        <translation>Suche</translation>
    </message>
    <message>
        <source>Answer</source>
        <translation>Antwort</translation>
    </message>
    <message>
        <source>Results</source>
        <translation>Ergebnisse</translation>
    </message>
    <message>
        <source>New name</source>
        <translation>Neuer Name</translation>
    </message>
    <message>
        <source>Open Preferences…</source>
        <translation>Einstellungen öffnen …</translation>
    </message>
</context>
<context>
    <name>GlobalHotKey</name>
    <message>
        <source>GNOME has no name for this key: choose another.</source>
        <translation>GNOME kennt für diese Taste keinen Namen: Wählen Sie eine andere.</translation>
    </message>
    <message>
        <source>Asking the desktop for %1…</source>
        <translation>%1 wird bei der Arbeitsumgebung angefragt …</translation>
    </message>
    <message>
        <source>This session gives apps no global key: make a shortcut of the desktop run &quot;orvane --toggle&quot;.</source>
        <translation>Diese Sitzung gibt Apps keine globale Taste: Legen Sie in der Arbeitsumgebung ein Tastenkürzel an, das „orvane --toggle“ ausführt.</translation>
    </message>
    <message>
        <source>%1 works everywhere, through the desktop&apos;s global shortcuts.</source>
        <translation>%1 wirkt überall, über die globalen Tastenkürzel der Arbeitsumgebung.</translation>
    </message>
    <message>
        <source>%1 works everywhere, through KDE&apos;s global shortcuts.</source>
        <translation>%1 wirkt überall, über die globalen Tastenkürzel von KDE.</translation>
    </message>
    <message>
        <source>%1 works everywhere, through a GNOME keyboard shortcut that runs &quot;orvane --toggle&quot;.</source>
        <translation>%1 wirkt überall, über ein GNOME-Tastenkürzel, das „orvane --toggle“ ausführt.</translation>
    </message>
    <message>
        <source>%1 works everywhere, through a key grab of the X11 session.</source>
        <translation>%1 wirkt überall, über eine Tastenbelegung der X11-Sitzung.</translation>
    </message>
    <message>
        <source>%1 is taken by another app. Press another key combination.</source>
        <translation>%1 ist von einer anderen App belegt. Drücken Sie eine andere Tastenkombination.</translation>
    </message>
</context>
<context>
    <name>HotKeyKde</name>
    <message>
        <source>Show or hide Orvane</source>
        <translation>Orvane zeigen oder ausblenden</translation>
    </message>
</context>
<context>
    <name>HotKeyPortal</name>
    <message>
        <source>Show or hide Orvane</source>
        <translation>Orvane zeigen oder ausblenden</translation>
    </message>
</context>
<context>
    <name>LinuxDesktopServices</name>
    <message>
        <source>It is no longer there.</source>
        <translation>Es ist nicht mehr vorhanden.</translation>
    </message>
    <message>
        <source>No application is set up to open it.</source>
        <translation>Keine Anwendung ist zum Öffnen eingerichtet.</translation>
    </message>
    <message>
        <source>Its application could not open it.</source>
        <translation>Die zugehörige Anwendung konnte es nicht öffnen.</translation>
    </message>
    <message>
        <source>No program to open files is installed (xdg-open).</source>
        <translation>Es ist kein Programm zum Öffnen von Dateien installiert (xdg-open).</translation>
    </message>
    <message>
        <source>No file manager could show it, and its folder did not open.</source>
        <translation>Kein Dateimanager konnte es zeigen, und sein Ordner ließ sich nicht öffnen.</translation>
    </message>
</context>
<context>
    <name>ModelTexts</name>
    <message>
        <source>“%1”</source>
        <extracomment>A file name between quotation marks.</extracomment>
        <translation>„%1“</translation>
    </message>
    <message>
        <source>Something went wrong.</source>
        <translation>Etwas ist schiefgegangen.</translation>
    </message>
    <message numerus="yes">
        <source>%n items</source>
        <translation>
            <numerusform>%n Objekt</numerusform>
            <numerusform>%n Objekte</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>and %n more</source>
        <translation>
            <numerusform>und %n weiteres</numerusform>
            <numerusform>und %n weitere</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>NameSearchTask</name>
    <message>
        <source>File names</source>
        <translation>Dateinamen</translation>
    </message>
    <message>
        <source>No file names match. Press Return to ask AI.</source>
        <translation>Kein Dateiname passt. Drücken Sie die Eingabetaste, um die KI zu fragen.</translation>
    </message>
</context>
<context>
    <name>PanelActions</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Umbenennen</translation>
    </message>
    <message>
        <source>Move To…</source>
        <translation>Verschieben nach …</translation>
    </message>
    <message>
        <source>Move to Trash</source>
        <translation>In den Papierkorb</translation>
    </message>
    <message>
        <source>New search</source>
        <translation>Neue Suche</translation>
    </message>
    <message>
        <source>Stop</source>
        <translation>Stopp</translation>
    </message>
    <message>
        <source>Move Here</source>
        <translation>Hierher verschieben</translation>
    </message>
    <message>
        <source>Move %1 to:</source>
        <translation>%1 verschieben nach:</translation>
    </message>
</context>
<context>
    <name>Preferences</name>
    <message>
        <source>Orvane Preferences</source>
        <translation>Orvane-Einstellungen</translation>
    </message>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>Asking</source>
        <translation>Fragen</translation>
    </message>
    <message>
        <source>Folders</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Click, then press the keys that show and hide the panel.</source>
        <translation>Klicken Sie und drücken Sie dann die Tasten, die das Fenster zeigen und ausblenden.</translation>
    </message>
    <message>
        <source>Default</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Show Orvane:</source>
        <translation>Orvane zeigen:</translation>
    </message>
    <message>
        <source>Add to the Desktop&apos;s Keyboard Shortcuts</source>
        <translation>Zu den Tastenkürzeln der Arbeitsumgebung hinzufügen</translation>
    </message>
    <message>
        <source>Start Orvane when I log in</source>
        <translation>Orvane bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>%1 would be taken from typing: add Ctrl, Alt or Super.</source>
        <translation>%1 fehlte dann beim Tippen: Nehmen Sie Strg, Alt oder Super hinzu.</translation>
    </message>
    <message>
        <source>The agents server on this computer, with this model:</source>
        <translation>Der Agentenserver auf diesem Computer, mit diesem Modell:</translation>
    </message>
    <message>
        <source>OpenAI-compatible (Ollama, llama.cpp, vLLM, LM Studio)</source>
        <translation>OpenAI-kompatibel (Ollama, llama.cpp, vLLM, LM Studio)</translation>
    </message>
    <message>
        <source>OpenAI</source>
        <translation>OpenAI</translation>
    </message>
    <message>
        <source>Anthropic</source>
        <translation>Anthropic</translation>
    </message>
    <message>
        <source>Provider:</source>
        <translation>Anbieter:</translation>
    </message>
    <message>
        <source>such as qwen3:8b, gpt-5-mini or claude-haiku-4-5</source>
        <translation>etwa qwen3:8b, gpt-5-mini oder claude-haiku-4-5</translation>
    </message>
    <message>
        <source>Model:</source>
        <translation>Modell:</translation>
    </message>
    <message>
        <source>Endpoint:</source>
        <translation>Endpunkt:</translation>
    </message>
    <message>
        <source>not needed by most local model servers</source>
        <translation>für die meisten lokalen Modellserver nicht nötig</translation>
    </message>
    <message>
        <source>API key:</source>
        <translation>API-Schlüssel:</translation>
    </message>
    <message>
        <source>Kept in %1, readable only by you.</source>
        <translation>Gespeichert in %1, nur für Sie lesbar.</translation>
    </message>
    <message>
        <source>A server of my organisation (sign in on the first question):</source>
        <translation>Ein Server meiner Organisation (Anmeldung bei der ersten Frage):</translation>
    </message>
    <message>
        <source>%1 is not a server&apos;s address: it starts with https://.</source>
        <translation>%1 ist keine Serveradresse: Sie beginnt mit https://.</translation>
    </message>
    <message>
        <source>Restarting the agents server…</source>
        <translation>Der Agentenserver wird neu gestartet …</translation>
    </message>
    <message>
        <source>Saved. The agents server uses the new settings.</source>
        <translation>Gespeichert. Der Agentenserver verwendet die neuen Einstellungen.</translation>
    </message>
    <message>
        <source>Leave these folders out of the name and content indexes:</source>
        <translation>Diese Ordner aus dem Namens- und Inhaltsindex auslassen:</translation>
    </message>
    <message>
        <source>Add…</source>
        <translation>Hinzufügen …</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Leave Out</source>
        <translation>Auslassen</translation>
    </message>
    <message>
        <source>Keep conversations for</source>
        <translation>Unterhaltungen behalten für</translation>
    </message>
    <message>
        <source>ever</source>
        <translation>immer</translation>
    </message>
    <message>
        <source> days</source>
        <translation> Tage</translation>
    </message>
    <message>
        <source>They hold what the agent read of your files. Older ones are deleted by the agents server on this computer.</source>
        <translation>Sie enthalten, was der Agent aus Ihren Dateien gelesen hat. Ältere löscht der Agentenserver auf diesem Computer.</translation>
    </message>
    <message>
        <source>Clear History…</source>
        <translation>Verlauf löschen …</translation>
    </message>
    <message>
        <source>Line %1 of the list, &quot;%2&quot;, is not a whole path and is ignored.</source>
        <translation>Zeile %1 der Liste, „%2“, ist kein vollständiger Pfad und wird übergangen.</translation>
    </message>
    <message>
        <source>Line %1 of the list, &quot;%2&quot;, is outside your home folder, which alone is indexed, and is ignored.</source>
        <translation>Zeile %1 der Liste, „%2“, liegt außerhalb Ihres persönlichen Ordners, der allein indiziert wird, und wird übergangen.</translation>
    </message>
    <message>
        <source>Line %1 of the list, &quot;%2&quot;, is a link, which the indexes never follow, and is ignored.</source>
        <translation>Zeile %1 der Liste, „%2“, ist ein Verweis, dem die Indizes nie folgen, und wird übergangen.</translation>
    </message>
    <message>
        <source>Cannot leave out &quot;%1&quot;: give the whole path of a folder.</source>
        <translation>„%1“ kann nicht ausgelassen werden: Geben Sie den vollständigen Pfad eines Ordners an.</translation>
    </message>
    <message>
        <source>%1 is outside your home folder, which alone is indexed.</source>
        <translation>%1 liegt außerhalb Ihres persönlichen Ordners, der allein indiziert wird.</translation>
    </message>
    <message>
        <source>%1 is a link, which the indexes never follow: leave out the folder it leads to.</source>
        <translation>%1 ist ein Verweis, dem die Indizes nie folgen: Lassen Sie den Ordner aus, auf den er zeigt.</translation>
    </message>
    <message>
        <source>Hidden files and folders (names that start with a dot) are always left out.</source>
        <translation>Versteckte Dateien und Ordner (Namen, die mit einem Punkt beginnen) werden immer ausgelassen.</translation>
    </message>
    <message>
        <source>Leaving a folder out is about the indexes: a search asked to look inside it still reads it.</source>
        <translation>Das Auslassen betrifft nur die Indizes: Eine Suche, die ausdrücklich in einem ausgelassenen Ordner sucht, liest ihn weiterhin.</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>GNOME&apos;s keyboard settings could not be changed: %1</source>
        <translation>Die Tastatureinstellungen von GNOME ließen sich nicht ändern: %1</translation>
    </message>
    <message>
        <source>gsettings failed</source>
        <translation>gsettings ist fehlgeschlagen</translation>
    </message>
</context>
<context>
    <name>ResultActions</name>
    <message>
        <source>It is no longer there.</source>
        <translation>Es ist nicht mehr vorhanden.</translation>
    </message>
</context>
<context>
    <name>SignInRequired</name>
    <message>
        <source>Sign in to search with AI.</source>
        <translation>Melden Sie sich an, um mit KI zu suchen.</translation>
    </message>
</context>
<context>
    <name>Spinner</name>
    <message>
        <source>Working</source>
        <translation>In Arbeit</translation>
    </message>
</context>
<context>
    <name>Trash</name>
    <message>
        <source>The item couldn&apos;t be moved to the Trash.</source>
        <translation>Das Objekt konnte nicht in den Papierkorb verschoben werden.</translation>
    </message>
</context>
</TS>
