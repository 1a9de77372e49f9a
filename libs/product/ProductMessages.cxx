/*
 * Holds the product's notices in four languages and hands them to the localisation catalogue.
 * Registration happens as a side effect of constructing a productMessages object, so a unit that
 * declares a static one needs no explicit call. The constructors share one table and one counter,
 * and the texts are afterwards looked up by key through loc::translate. The about texts and the
 * log banner are put together from these entries, with product_info_marked_up serving the
 * marked-up form and product_further_info and product_ack_intro the plain one.
 */
#include "libs/product/ProductMessages.h"

#include "lib1/loc/Localize.h"

namespace {

// Every language's keys in ascending byte order; languages in the order de,
// es, fr, en. A marked span of product_info_marked_up is "^<link>{text^}".
const loc::Localize::Text texts[] = {
    {"de", "product_ack_intro",
     "Hinweise zu Komponenten anderer Hersteller finden Sie unter:"},
    {"de", "product_copyright",
     "Copyright © 2002-2025 Calvant Limited. Alle Rechte vorbehalten."},
    {"de", "product_further_info",
     "Weitere Informationen finden Sie unter www.calvant.example."},
    {"de", "product_info_marked_up",
     "Weitere Informationen finden Sie unter ^1{www.calvant.example^}.\n\nHinweise zu Komponenten anderer Hersteller finden Sie ^2{hier^}."},
    {"de", "product_patents",
     "Dieses Produkt ist durch Patente und angemeldete Patente geschützt; Einzelheiten unter www.calvant.example/patents."},
    {"de", "product_trademarks",
     "Calvant® und Qel™ sind Marken oder eingetragene Marken von Calvant Limited in der Europäischen Union, den Vereinigten Staaten und anderen Ländern."},
    {"es", "product_ack_intro",
     "Los avisos sobre componentes de otros fabricantes están en:"},
    {"es", "product_copyright",
     "Copyright © 2002-2025 Calvant Limited. Reservados todos los derechos."},
    {"es", "product_further_info",
     "Para obtener más información, visite www.calvant.example."},
    {"es", "product_info_marked_up",
     "Para obtener más información, visite ^1{www.calvant.example^}.\n\nLos avisos sobre componentes de otros fabricantes están ^2{aquí^}."},
    {"es", "product_patents",
     "Este producto está protegido por patentes y patentes en trámite; consulte www.calvant.example/patents."},
    {"es", "product_trademarks",
     "Calvant® y Qel™ son marcas comerciales o marcas comerciales registradas de Calvant Limited en la Unión Europea, los Estados Unidos y otros países."},
    {"fr", "product_ack_intro",
     "Les avis relatifs aux composants d'autres fabricants se trouvent à l'adresse :"},
    {"fr", "product_copyright",
     "Copyright © 2002-2025 Calvant Limited. Tous droits réservés."},
    {"fr", "product_further_info",
     "Pour plus d'informations, consultez www.calvant.example."},
    {"fr", "product_info_marked_up",
     "Pour plus d'informations, consultez ^1{www.calvant.example^}.\n\nLes avis relatifs aux composants d'autres fabricants se trouvent ^2{ici^}."},
    {"fr", "product_patents",
     "Ce produit est protégé par des brevets et des demandes de brevet ; voir www.calvant.example/patents."},
    {"fr", "product_trademarks",
     "Calvant® et Qel™ sont des marques commerciales ou des marques déposées de Calvant Limited dans l'Union européenne, aux États-Unis et dans d'autres pays."},
    {"en", "product_ack_intro",
     "Notices for components from other makers are at:"},
    {"en", "product_copyright",
     "Copyright © 2002-2025 Calvant Limited. All rights reserved."},
    {"en", "product_further_info",
     "For further information visit www.calvant.example."},
    {"en", "product_info_marked_up",
     "For further information visit ^1{www.calvant.example^}.\n\nNotices for components from other makers are ^2{here^}."},
    {"en", "product_patents",
     "This product is protected by patents and patents pending; see www.calvant.example/patents."},
    {"en", "product_trademarks",
     "Calvant® and Qel™ are trademarks or registered trademarks of Calvant Limited in the European Union, the United States and other countries."},
};

// Must stay below the table: objects in one unit are initialised in order of definition, so the
// constructor would otherwise run first if the table ever needed run-time initialisation. The
// unnamed namespace lets other units use the same name for their own instance.
productMessages productTexts;

}  // namespace

// Zero before any constructor runs, whatever the order of static
// initialisation.
int productMessages::count = 0;

// Runs during static initialisation for the static instances, before main, so it must not depend
// on anything that start-up sets later, such as the chosen language.
productMessages::productMessages()
{
  // Every instance passes the same count and the same table. A key added to the table belongs in
  // all four languages, at its sorted place in each, because the six present keys are repeated for
  // every language.
  loc::Localize::registerTexts(count, texts);
}
